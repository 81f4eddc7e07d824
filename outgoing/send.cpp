#include "outgoing/send.h"

#include "foundation/http.h"
#include "foundation/text.h"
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

void MessageSender::Post(const std::string& path, const std::string& body) const {
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(m_endpoints.Channel) + path;
    exchange.Method = "POST";
    exchange.Body = body;
    Exchange(exchange);
}

void MessageSender::SendFriendText(const std::string& uin, const std::string& text) {
    auto settings = m_settings.Get();
    SessionTexts texts = m_session.Copy();
    MessageStyle style = StyleOf(*settings);
    if (auto fileName = m_pictures.NameForTag(text)) {
        Post("/channel/send_buddy_msg2",
             FriendPictureBody(uin, *fileName, {style, NextMsgId(), texts.ClientId, texts.Psessionid}));
        return;
    }
    std::string pieces = UrlEncodeUtf8(BuildContentPieces(text, settings->RobotName));
    Post("/channel/send_buddy_msg2",
         FriendTextBody(uin, pieces, {style, NextMsgId(), texts.ClientId, texts.Psessionid}));
}

void MessageSender::SendGroupText(const std::string& groupUin, const std::string& text,
                                  const std::string& groupCode) {
    auto settings = m_settings.Get();
    SessionTexts texts = m_session.Copy();
    MessageStyle style = StyleOf(*settings);
    if (auto fileName = m_pictures.NameForTag(text)) {
        std::string answer = Get("/channel/get_gface_sig2?clientid=" + texts.ClientId + "&psessionid=" +
                                 texts.Psessionid + "&t=" + MillisecondStamp());
        std::string key = JsonTextField(answer, "gface_key");
        std::string sig = JsonTextField(answer, "gface_sig");
        Post("/channel/send_qun_msg2", GroupPictureBody(groupUin, groupCode, key, sig, *fileName,
                                                        {style, NextMsgId(), texts.ClientId, texts.Psessionid}));
        return;
    }
    std::string pieces = UrlEncodeUtf8(BuildContentPieces(text, settings->RobotName));
    Post("/channel/send_qun_msg2",
         GroupTextBody(groupUin, pieces, {style, NextMsgId(), texts.ClientId, texts.Psessionid}));
}

void MessageSender::SendTempText(const std::string& uin, const std::string& text, const std::string& chatId) {
    auto settings = m_settings.Get();
    SessionTexts texts = m_session.Copy();
    MessageStyle style = StyleOf(*settings);
    std::string answer = Get("/channel/get_c2cmsg_sig2?id=" + chatId + "&to_uin=" + uin +
                             "&service_type=0&clientid=" + texts.ClientId + "&psessionid=" + texts.Psessionid +
                             "&t=" + MillisecondStamp());
    std::string sig = JsonTextField(answer, "value");
    std::string pieces = UrlEncodeUtf8(BuildContentPieces(text, settings->RobotName));
    Post("/channel/send_sess_msg2",
         TempTextBody(uin, sig, pieces, {style, NextMsgId(), texts.ClientId, texts.Psessionid}));
}

}  // namespace lanxi
