/*
 * Computes the password digest a login must carry and drives a full sign-in over HTTP, returning
 * the channel keys the tests reuse. ExpectedDigest derives the digest independently of the
 * simulator, so a login is accepted only if both sides agree. ScriptArg and Field pull single
 * values out of the script-style and JSON answers. SignIn calls check, then login, then channel
 * login in that order, because each step uses what the previous one handed out.
 */
#include "signin.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace lanxi::test {

namespace {
// MD5 of the bytes as raw binary (16 bytes), not hex, because the digest appends the account bytes
// to this raw form.
std::string Raw(const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(out), length);
}
}  // namespace

std::string ExpectedDigest(const std::string& account, const std::string& password, const std::string& code) {
    // Throws std::invalid_argument when the account is not numeric.
    unsigned long long uin = std::stoull(account);
    std::string block = Raw(password);
    // Appends the uin as 8 big-endian bytes, e.g. 10001 = 0x2711 gives 00 00 00 00 00 00 27 11.
    for (int shift = 56; shift >= 0; shift -= 8) block += static_cast<char>((uin >> shift) & 0xFF);
    // The code is upper-cased here, so a code typed in lower case yields the same digest.
    std::string upper = code;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Md5UpperHex(Md5UpperHex(block) + upper);
}

// Walks quote pairs in order: for ptui_checkVC('0','!ABC'); index 0 gives "0" and index 1 gives
// "!ABC". Returns "" when fewer than index+1 complete pairs exist.
std::string ScriptArg(const std::string& body, int index) {
    std::size_t at = 0;
    for (int i = 0; i <= index; ++i) {
        at = body.find('\'', at);
        if (at == std::string::npos) return "";
        std::size_t end = body.find('\'', at + 1);
        if (end == std::string::npos) return "";
        if (i == index) return body.substr(at + 1, end - at - 1);
        // Skips past the closing quote so the next search finds the next argument's opening quote.
        at = end + 1;
    }
    return "";
}

std::string Field(const std::string& json, const std::string& key) {
    std::string mark = "\"" + key + "\":\"";
    std::size_t at = json.find(mark);
    if (at == std::string::npos) return "";
    at += mark.size();
    // With no closing quote, find returns npos and the rest of the text is returned.
    return json.substr(at, json.find('"', at) - at);
}

std::string ChannelLoginBody(const std::string& status, const std::string& ptwebqq, const std::string& clientid) {
    // A percent-encoded JSON object with status, ptwebqq, an empty passwd_sig, clientid and a null
    // psessionid; the values are inserted without escaping.
    return "r=%7B%22status%22%3A%22" + status + "%22%2C%22ptwebqq%22%3A%22" + ptwebqq +
           "%22%2C%22passwd_sig%22%3A%22%22%2C%22clientid%22%3A%22" + clientid +
           "%22%2C%22psessionid%22%3Anull%7D&clientid=" + clientid + "&psessionid=null";
}

Channel SignIn(Client& client, const RunningSim& sim, const std::string& account, const std::string& password) {
    Channel channel;
    Reply check = client.Get(sim.Url("/check?uin=" + account + "&appid=1003903&r=0.1234567890123456"));
    // The second check argument is the verify code the login must echo and hash.
    std::string code = ScriptArg(check.body, 1);
    // EXPECT rather than ASSERT, so a failed step is reported and the remaining steps still run.
    EXPECT_EQ(ScriptArg(check.body, 0), "0") << check.body;
    Reply login = client.Get(sim.Url("/login?u=" + account + "&p=" + ExpectedDigest(account, password, code) +
                                     "&verifycode=" + code + "&webqq_type=10&remember_uin=1&login2qq=1&aid=1003903&u1=x"));
    EXPECT_EQ(ScriptArg(login.body, 0), "0") << login.body;
    // A fixed client id; the channel login sends it both inside r and as a separate form field.
    channel.clientid = "1234567";
    // The ptwebqq cookie set by the login is required here, so this call only works after a
    // successful login on the same client.
    channel.loginBody = client.Post(sim.Url("/channel/login2"), ChannelLoginBody("online", client.Cookie("ptwebqq"), channel.clientid)).body;
    channel.vfwebqq = Field(channel.loginBody, "vfwebqq");
    channel.psessionid = Field(channel.loginBody, "psessionid");
    EXPECT_FALSE(channel.psessionid.empty()) << channel.loginBody;
    return channel;
}

}  // namespace lanxi::test
