#pragma once
// The session on the channel server: opened after the web login with the chosen status,
// it hands out vfwebqq (contact server) and psessionid (channel server).

#include <string>
#include <string_view>

#include "foundation/endpoints.h"
#include "foundation/screen.h"
#include "login/session.h"

namespace lanxi {

// The status's name as the server knows it: callme, online, away, busy, silent, hidden,
// offline.
std::string StatusName(Status status);

// A new client id: 7 or 8 random digits, made at the start of every login attempt.
std::string NewClientId();

// The form body of "/channel/login2"; the three values go in unencoded.
std::string ChannelLoginBody(std::string_view status, std::string_view ptwebqq, std::string_view clientId);

// The two keys of a channel login answer; either is "" when the answer lacks it.
struct ChannelKeys {
    std::string vfwebqq;
    std::string psessionid;
};
ChannelKeys ReadChannelLoginAnswer(std::string_view answer);

// Opens a session with ptwebqq and the client id of `session`, stores vfwebqq and psessionid
// from the answer, sets loggedIn and clears offline. Returns false, and leaves both flags as
// they were, when the answer carries no keys (unreachable server, refusal, garbage): the
// caller tells the user. `timeoutSeconds` 0 is the exchange default of 90 s.
[[nodiscard]] bool ChannelLogin(WebSession& session, const Endpoints& endpoints, Status status,
                                int timeoutSeconds = 0);

// Tells the channel server the new status, with the psessionid current at the call. The
// answer is not read.
void ChangeStatus(WebSession& session, const Endpoints& endpoints, Status status, int timeoutSeconds = 0);

// Ends the channel session; the answer is not read.
void ChannelLogout(WebSession& session, const Endpoints& endpoints, int timeoutSeconds = 0);

}  // namespace lanxi
