/*
 * Talks to the channel server. It opens a session from the ptwebqq and client id held in
 * WebSession and stores the vfwebqq and psessionid it returns. It later uses that client id and
 * psessionid to change status or log out. Each call copies the session texts once, so the lock is
 * never held during an exchange.
 */
#include "login/channel_session.h"

#include <random>

#include "foundation/http.h"
#include "foundation/text.h"
#include "foundation/values.h"

namespace lanxi {

std::string StatusName(Status status) {
    static constexpr const char* names[] = {"callme", "online", "away", "busy", "silent", "hidden", "offline"};
    return names[IndexOf(StatusFromIndex(IndexOf(status)))];
}

std::string NewClientId() {
    // The length is drawn first, 7 or 8 with equal chance, then that many random digits.
    return RandomDigits(std::uniform_int_distribution<int>(7, 8)(RandomSource()));
}

std::string ChannelLoginBody(std::string_view status, std::string_view ptwebqq, std::string_view clientId) {
    // The r field is a percent-encoded JSON object carrying status, ptwebqq, an empty passwd_sig,
    // clientid and a null psessionid; clientid and psessionid are repeated as plain form fields.
    std::string body = "r=%7B%22status%22%3A%22";
    body += status;
    body += "%22%2C%22ptwebqq%22%3A%22";
    body += ptwebqq;
    body += "%22%2C%22passwd_sig%22%3A%22%22%2C%22clientid%22%3A%22";
    body += clientId;
    body += "%22%2C%22psessionid%22%3Anull%7D&clientid=";
    body += clientId;
    body += "&psessionid=null";
    return body;
}

ChannelKeys ReadChannelLoginAnswer(std::string_view answer) {
    return {JsonTextField(answer, "vfwebqq"), JsonTextField(answer, "psessionid")};
}

bool ChannelLogin(WebSession& session, const Endpoints& endpoints, Status status, int timeoutSeconds) {
    SessionTexts texts = session.Copy();
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(endpoints.Channel) + "/channel/login2";
    exchange.Method = "POST";
    exchange.Body = ChannelLoginBody(StatusName(status), texts.Ptwebqq, texts.ClientId);
    exchange.TimeoutSeconds = timeoutSeconds;
    std::string answer = Exchange(exchange);

    ChannelKeys keys = ReadChannelLoginAnswer(answer);
    // The keys are stored even when empty, so a failed login leaves no keys from an earlier
    // session behind.
    session.Update([&](SessionTexts& t) {
        t.Vfwebqq = keys.vfwebqq;
        t.Psessionid = keys.psessionid;
    });
    // An answer without keys is no session: every later request would be refused.
    if (keys.vfwebqq.empty() || keys.psessionid.empty()) return false;
    session.loggedIn = true;
    session.offline = false;
    return true;
}

void ChangeStatus(WebSession& session, const Endpoints& endpoints, Status status, int timeoutSeconds) {
    SessionTexts texts = session.Copy();
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(endpoints.Channel) + "/channel/change_status2?newstatus=" +
                   StatusName(status) + "&clientid=" + texts.ClientId + "&psessionid=" +
                   texts.Psessionid + "&t=" + MillisecondStamp();
    exchange.TimeoutSeconds = timeoutSeconds;
    // The reply is discarded, so a refused change goes unnoticed here.
    Exchange(exchange);
}

void ChannelLogout(WebSession& session, const Endpoints& endpoints, int timeoutSeconds) {
    SessionTexts texts = session.Copy();
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(endpoints.Channel) + "/channel/logout2?clientid=" + texts.ClientId +
                   "&psessionid=" + texts.Psessionid + "&t=" + MillisecondStamp();
    exchange.TimeoutSeconds = timeoutSeconds;
    Exchange(exchange);
}

}  // namespace lanxi
