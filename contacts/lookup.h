#pragma once
// Contact-server lookups shared by the router and the row-fill jobs. Each is one blocking
// request; nothing is cached. Safe on any thread: only the session's texts are read.

#include <string>
#include <string_view>

#include "foundation/endpoints.h"
#include "login/session.h"

namespace lanxi {

enum class LookupMode { Friend, Group };  // "&type=1" / "&type=4"

// The account number of a lookup answer, and the nickname (GBK) of a stranger answer (UTF-8).
std::string AccountFromAnswer(std::string_view answer);
std::string NickFromAnswer(std::string_view answer);

// The account (or group) number of a uin, or "" when the lookup fails.
std::string AccountOf(const WebSession& session, const Endpoints& endpoints, const std::string& uin,
                      LookupMode mode);
// The nickname of a uin in GBK, or "".
std::string NickOf(const WebSession& session, const Endpoints& endpoints, const std::string& uin);

}  // namespace lanxi
