#pragma once
// Walks the web sign-in and the channel login with the plain client, as the robot does.

#include <string>

#include "client.h"
#include "support/sim_fixture.h"

namespace lanxi::test {

// UTF-8 text in code compiled with the GBK execution charset.
inline std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// MD5(MD5(password) + account as 8 big-endian bytes), upper-case hex, then MD5 of that and
// the code in capitals: computed here without the stand-in's code.
std::string ExpectedDigest(const std::string& account, const std::string& password, const std::string& code);

// The first quoted argument of a ptui_checkVC / ptuiCB answer, and the second.
std::string ScriptArg(const std::string& body, int index);

struct Channel {
    std::string clientid, psessionid, vfwebqq;
    std::string loginBody;  // the /channel/login2 answer
};

// Check, login (no captcha) and channel login; fails the test on the way when a step fails.
Channel SignIn(Client& client, const RunningSim& sim, const std::string& account = lanxi::sim::defaults::kAccount,
               const std::string& password = lanxi::sim::defaults::kPassword);
std::string ChannelLoginBody(const std::string& status, const std::string& ptwebqq, const std::string& clientid);
// A JSON string field cut out of an answer ("" when missing).
std::string Field(const std::string& json, const std::string& key);

}  // namespace lanxi::test
