#pragma once
// What the roles' answers are made of, and the checks several roles share.

#include <map>
#include <string>
#include <vector>

#include "sim/server_impl.h"

namespace lanxi::sim {

extern const char* const kScriptType;  // the sign-in and face-list scripts
extern const char* const kJsonType;    // channel and contact answers

std::string Param(const std::map<std::string, std::string>& form, const std::string& key);
// The body of a POST form, whatever content type the client declared.
std::map<std::string, std::string> FormOf(const httplib::Request& req);
// The JSON object in form field r (null when missing or not an object).
Json RJson(const std::map<std::string, std::string>& form);
std::string RField(const Json& r, const char* key);

Answer Script(const std::string& body, std::vector<std::string> cookies = {});
// Channel answers end in CR LF and write non-ASCII as backslash-u escapes.
Answer Channel(const Json& json);
Answer ChannelError(int retcode);
Answer ChannelOk();
// Contact answers carry UTF-8 as it is.
Answer ContactAnswer(const Json& json);
Answer ContactError(int retcode);
Answer Page(const std::string& html, int status = 200);

struct SessionCheck {
    AccountState* account = nullptr;
    int retcode = 103;
};
// Every channel request names its session by clientid and psessionid, in the query (GET) or
// as form fields and inside r (POST); all that are given must agree. Needs the lock held.
SessionCheck CheckSession(World& world, const httplib::Request& req, const std::map<std::string, std::string>& form,
                          const Json& r);

bool HasPicture(const AccountState& account, const std::string& name);

}  // namespace lanxi::sim
