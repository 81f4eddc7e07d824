/*
 * Sends the robot's friend, group and temporary-chat messages over the channel host and sorts each
 * answer. Each Send method reads the settings and a copy of the session texts. It then builds
 * either a picture body, when the text is exactly a picture tag, or a body of encoded content
 * pieces. Post sends that body, classifies the answer with SendOutcomeOf, counts it, logs it and
 * tells the observer. Group pictures and temporary chats first fetch a signature with Get.
 */
#include "outgoing/send.h"

#include "foundation/http.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/values.h"
#include "outgoing/encoding.h"

namespace lanxi {

MessageSender::MessageSender(const WebSession& session, const Endpoints& endpoints, const SettingsHolder& settings,
                             const PictureList& pictures)
    : m_session(session), m_endpoints(endpoints), m_settings(settings), m_pictures(pictures) {}

std::string MessageSender::Get(const std::string& pathAndQuery) const {
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(m_endpoints.Channel) + pathAndQuery;
    return Exchange(exchange);
}

// Sorts an answer into three outcomes. {"retcode":0,"result":"ok"} is Accepted with retcode "0".
// {"retcode": 108} skips the space and is Refused with "108". {"retcode":-1} has no digit and
// counts as Failed.
SendOutcome SendOutcomeOf(bool answered, const std::string& answer, std::string& retcode) {
    retcode.clear();
    if (!answered) return SendOutcome::Failed;
    // An answer cut off on the way says nothing for sure.
    std::size_t last = answer.find_last_not_of(" \r\n");
    // Trailing spaces and line breaks are ignored. Anything else after the last "}" marks the
    // answer as cut off, so it counts as Failed.
    if (last == std::string::npos || answer[last] != '}') return SendOutcome::Failed;
    std::size_t at = answer.find("\"retcode\":");
    if (at == std::string::npos) return SendOutcome::Failed;
    // Ten is the length of "retcode": with its quotes and colon.
    at += 10;
    while (at < answer.size() && answer[at] == ' ') ++at;
    std::size_t end = at;
    while (end < answer.size() && end - at < 12 && answer[end] >= '0' && answer[end] <= '9') ++end;
    if (end == at) return SendOutcome::Failed;
    retcode = answer.substr(at, end - at);
    return retcode == "0" ? SendOutcome::Accepted : SendOutcome::Refused;
}

SendOutcome MessageSender::Post(const char* kind, const std::string& target, const std::string& path,
                                const std::string& body, const std::string& source) {
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(m_endpoints.Channel) + path;
    exchange.Method = "POST";
    exchange.Body = body;
    std::string answer = Exchange(exchange);
    std::string retcode;
    SendOutcome outcome = SendOutcomeOf(exchange.Ok, answer, retcode);
    // The target is a uin: never a secret. The text itself stays out of the log.
    // The source names a command, keyword, plugin or rule, so a surprising reply can be traced.
    std::string line = std::string(kind) + " message to " + target;
    if (!source.empty()) line += " (" + source + ")";
    line += ": ";
    switch (outcome) {
    case SendOutcome::Accepted:
        // The counters are atomics, which Counts reads without a lock.
        ++m_accepted;
        Log(LogLevel::Info, "send", line + "accepted");
        break;
    case SendOutcome::Refused:
        ++m_refused;
        Log(LogLevel::Warning, "send", line + "refused with retcode " + retcode);
        break;
    case SendOutcome::Failed:
        ++m_failed;
        Log(LogLevel::Warning, "send", line + (exchange.Ok ? "failed: no readable answer" : "failed: no answer"));
        break;
    }
    // The observer is optional. It receives the same kind, target, source, outcome and retcode
    // that the log line shows.
    if (m_observer) m_observer({kind, target, source, outcome, retcode});
    return outcome;
}

SendCounts MessageSender::Counts() const {
    return {m_accepted.load(), m_refused.load(), m_failed.load()};
}

SendOutcome MessageSender::SendFriendText(const std::string& uin, const std::string& text, const std::string& source) {
    auto settings = m_settings.Get();
    SessionTexts texts = m_session.Copy();
    MessageStyle style = StyleOf(*settings);
    // Only a text equal to a whole tag such as "[pic2]" goes as a picture. "[pic2] hi" goes as
    // text, with the tag as written.
    if (auto fileName = m_pictures.NameForTag(text)) {
        return Post("friend", uin, "/channel/send_buddy_msg2",
                    FriendPictureBody(uin, *fileName, {style, NextMsgId(), texts.ClientId, texts.Psessionid}), source);
    }
    // BuildContentPieces works on the GBK text. UrlEncodeUtf8 then converts it to UTF-8 and
    // percent-encodes it, so the two steps cannot be swapped.
    std::string pieces = UrlEncodeUtf8(BuildContentPieces(text, settings->RobotName));
    return Post("friend", uin, "/channel/send_buddy_msg2",
                FriendTextBody(uin, pieces, {style, NextMsgId(), texts.ClientId, texts.Psessionid}), source);
}

SendOutcome MessageSender::SendGroupText(const std::string& groupUin, const std::string& text,
                                         const std::string& groupCode, const std::string& source) {
    auto settings = m_settings.Get();
    SessionTexts texts = m_session.Copy();
    MessageStyle style = StyleOf(*settings);
    if (auto fileName = m_pictures.NameForTag(text)) {
        // A group picture needs a key and a signature fetched first, with one request per send.
        std::string answer = Get("/channel/get_gface_sig2?clientid=" + texts.ClientId + "&psessionid=" +
                                 texts.Psessionid + "&t=" + MillisecondStamp());
        std::string key = JsonTextField(answer, "gface_key");
        std::string sig = JsonTextField(answer, "gface_sig");
        return Post("group", groupUin, "/channel/send_qun_msg2",
                    GroupPictureBody(groupUin, groupCode, key, sig, *fileName,
                                     {style, NextMsgId(), texts.ClientId, texts.Psessionid}),
                    source);
    }
    std::string pieces = UrlEncodeUtf8(BuildContentPieces(text, settings->RobotName));
    return Post("group", groupUin, "/channel/send_qun_msg2",
                GroupTextBody(groupUin, pieces, {style, NextMsgId(), texts.ClientId, texts.Psessionid}), source);
}

SendOutcome MessageSender::SendTempText(const std::string& uin, const std::string& text, const std::string& chatId,
                                        const std::string& source) {
    // The lock is held across the signature fetch and the post, so temporary-chat sends run one at
    // a time, each with its own fresh signature.
    std::lock_guard lock(m_tempMutex);
    auto settings = m_settings.Get();
    SessionTexts texts = m_session.Copy();
    MessageStyle style = StyleOf(*settings);
    std::string answer = Get("/channel/get_c2cmsg_sig2?id=" + chatId + "&to_uin=" + uin +
                             "&service_type=0&clientid=" + texts.ClientId + "&psessionid=" + texts.Psessionid +
                             "&t=" + MillisecondStamp());
    std::string sig = JsonTextField(answer, "value");
    // Temporary chats have no picture branch, so a tag text is sent as text.
    std::string pieces = UrlEncodeUtf8(BuildContentPieces(text, settings->RobotName));
    return Post("temporary-chat", uin, "/channel/send_sess_msg2",
                TempTextBody(uin, sig, pieces, {style, NextMsgId(), texts.ClientId, texts.Psessionid}), source);
}

}  // namespace lanxi
