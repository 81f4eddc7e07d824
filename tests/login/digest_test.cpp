// The password digest against values computed outside this code: the published MD5 test
// suite, and account/password/code triples worked out with an independent MD5 tool.

#include <gtest/gtest.h>

#include "login/digest.h"

namespace lanxi {
namespace {

TEST(Digest, Md5MatchesPublishedVectors) {
    struct Case { const char* input; const char* md5; };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5UpperHex(c.input), c.md5) << c.input;
}

TEST(Digest, TriplesMatchIndependentComputation) {
    struct Case { const char* account; const char* password; const char* code; const char* digest; };
    const Case cases[] = {
        {"123456", "abc", "!IJG", "19F4DCD9A8FC6457A12AF6974095C395"},
        {"917362009", "password", "ABCD", "533374EB0616E955622E1ECECF0B1C56"},
        {"2735534596", "P@ss w0rd!", "xyz9", "EABB2816E74BBF40FC7F35C741A7AC7E"},
        {"1", "", "!AAA", "D6019E7828A42BD77B232C6A67B924A3"},
        // 2^32 wraps to 0, as the account is taken as an unsigned 32-bit number.
        {"4294967296", "x", "", "6610BBF8A5F954385F9A23EC60BA1F64"},
        // A Chinese password: each character counts with the low byte of its code point.
        {"123774072", "密码1", "ab1", "D475B2334F94BDD7A26781A0982FD3E6"},
    };
    for (const auto& c : cases) {
        std::string digest = PasswordDigest(c.account, c.password, c.code);
        EXPECT_EQ(digest, c.digest) << c.account << " / " << c.code;
        EXPECT_EQ(digest, DigestWithKey(PasswordKey(c.account, c.password), c.code));
    }
}

TEST(Digest, CodeCaseDoesNotMatterAndPasswordDoes) {
    EXPECT_EQ(PasswordDigest("917362009", "password", "abcd"), PasswordDigest("917362009", "password", "ABCD"));
    EXPECT_NE(PasswordDigest("917362009", "password", "ABCD"), PasswordDigest("917362009", "Password", "ABCD"));
    EXPECT_EQ(PasswordKey("917362009", "password"), "5045E4C2A09A32B4816C4E3F95B61AAF");
}

}  // namespace
}  // namespace lanxi
