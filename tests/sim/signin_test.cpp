// Sign-in and channel session against the stand-in, with a plain libcurl client.

#include <gtest/gtest.h>

#include "signin.h"

namespace lanxi::test {
namespace {

using namespace lanxi::sim::defaults;

class SimSignIn : public SimFixture {
protected:
    // Builds a login URL carrying the full parameter list, with the account, digest and verify
    // code supplied by the test.
    std::string LoginUrl(const std::string& account, const std::string& digest, const std::string& code) {
        return SimUrl("/login?u=" + account + "&p=" + digest + "&verifycode=" + code +
                      "&webqq_type=10&remember_uin=1&login2qq=1&aid=1003903&u1=http%3A%2F%2Fx%2Floginproxy.html%3Flogin2qq%3D1%26webqq_type%3D10"
                      "&h=1&ptredirect=0&ptlang=2052&from_ui=1&pttype=1&dumy=&fp=loginerroralert&action=2-6-7203&mibao_css=m_webqq&t=1&g=1");
    }
    // One cookie-keeping client shared across each test's steps, so cookies from check, picture
    // and login carry over.
    Client client;
};

// Checks the byte layout that the robot parses, then checks that the login sets cookies ending
// with ptwebqq.
TEST_F(SimSignIn, WithoutCaptchaGivesVerifyCodeAndSessionCookiesWithPtwebqqLast) {
    Reply check = client.Get(SimUrl(std::string("/check?uin=") + kAccount + "&appid=1003903&r=0.1"));
    // The robot reads byte 15 and the text between "','" and "');".
    ASSERT_EQ(check.body.substr(0, 14), "ptui_checkVC('");
    // '0' at byte 14 marks an account that needs no picture.
    EXPECT_EQ(check.body[14], '0');
    std::string code = ScriptArg(check.body, 1);
    EXPECT_EQ(code.size(), 4u);
    // The code must sit exactly between "','" and "');", since that is where the robot reads it.
    EXPECT_NE(check.body.find("','" + code + "');"), std::string::npos);

    Reply login = client.Get(LoginUrl(kAccount, ExpectedDigest(kAccount, kPassword, code), code));
    // rfind with position 0 succeeds only at the start, so this is a prefix test.
    EXPECT_EQ(login.body.rfind("ptuiCB('0','0','", 0), 0u) << login.body;
    EXPECT_NE(login.body.find(U8(u8"登录成功！")), std::string::npos);
    ASSERT_FALSE(login.setCookies.empty());
    // The last Set-Cookie of the answer must be ptwebqq.
    EXPECT_EQ(login.setCookies.back().rfind("ptwebqq=", 0), 0u);
    std::string ptwebqq = client.Cookie("ptwebqq");
    EXPECT_EQ(ptwebqq.size(), 64u);
    // The cookie the client stored matches the value the simulator keeps for the session.
    EXPECT_EQ(Sim().Session(kAccount).ptwebqq, ptwebqq);
}

TEST_F(SimSignIn, CaptchaPictureCodeTypedInLowerCaseSignsIn) {
    // Turns on the picture challenge for the default account.
    ASSERT_TRUE(Sim().SetCaptcha(kAccount, true));
    Reply check = client.Get(SimUrl(std::string("/check?uin=") + kAccount + "&appid=1003903&r=0.2"));
    // '1' at byte 14 marks that a picture is needed, and the second argument is then a token, not
    // a code.
    EXPECT_EQ(check.body[14], '1');
    std::string token = ScriptArg(check.body, 1);
    EXPECT_GE(token.size(), 5u);

    // Fetching the picture is what sets the verifysession cookie that the later login depends on.
    Reply picture = client.Get(SimUrl(std::string("/getimage?aid=1003903&r=0.3&uin=") + kAccount + "&vc_type=" + token));
    ASSERT_GE(picture.body.size(), 24u);
    EXPECT_EQ(picture.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(picture.body.substr(16, 8), std::string("\0\0\0\x82\0\0\0\x35", 8));  // 130 x 53
    EXPECT_FALSE(client.Cookie("verifysession").empty());
    // The code shown in the picture is read back from the simulator, since the test cannot read
    // the image.
    std::string code = Sim().CaptchaCode(kAccount);
    ASSERT_EQ(code.size(), 4u);

    std::string lower = code;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A wrong code is refused with "4" before the right one is tried. The digest uses capitals
    // while verifycode is lower case, which ExpectedDigest treats alike.
    EXPECT_EQ(ScriptArg(client.Get(LoginUrl(kAccount, ExpectedDigest(kAccount, kPassword, "WRNG"), "wrng")).body, 0), "4");
    // The right code in lower case must still sign in.
    Reply login = client.Get(LoginUrl(kAccount, ExpectedDigest(kAccount, kPassword, lower), lower));
    EXPECT_EQ(ScriptArg(login.body, 0), "0") << login.body;
}

// The picture is fetched by one client and the login is sent from another, so the login lacks
// verifysession and is refused with "4" even with the right code.
TEST_F(SimSignIn, CaptchaCodeNeedsThePictureCookie) {
    ASSERT_TRUE(Sim().SetCaptcha(kAccount, true));
    Client other;
    client.Get(SimUrl(std::string("/getimage?aid=1003903&r=0.3&uin=") + kAccount + "&vc_type=x"));
    std::string code = Sim().CaptchaCode(kAccount);
    Reply login = other.Get(LoginUrl(kAccount, ExpectedDigest(kAccount, kPassword, code), code));
    EXPECT_EQ(ScriptArg(login.body, 0), "4");
}

TEST_F(SimSignIn, RefusalCodes) {
    struct Case {
        const char* name;
        std::string account, password;
        int forced;
        const char* code;
    };
    // Each case pairs an account and password with a code forced on the default account, and lists
    // the first login argument expected.
    const Case cases[] = {
        {"wrong password", kAccount, "nope", 0, "3"},
        {"unknown account", "1234567", kPassword, 0, "3"},
        {"forced busy", kAccount, kPassword, 7, "7"},
        {"forced barred", kAccount, kPassword, 71, "71"},
        {"forced expired", kAccount, kPassword, 2, "2"},
    };
    for (const Case& c : cases) {
        // The forced code is set before each case, so no case inherits the previous one's setting.
        Sim().ForceLoginCode(kAccount, c.forced);
        Reply check = client.Get(SimUrl("/check?uin=" + c.account + "&appid=1003903&r=0.1"));
        std::string code = ScriptArg(check.body, 1);
        Reply login = client.Get(LoginUrl(c.account, ExpectedDigest(c.account, c.password, code), code));
        EXPECT_EQ(ScriptArg(login.body, 0), c.code) << c.name << ": " << login.body;
        // A refused login must set no cookies.
        EXPECT_TRUE(login.setCookies.empty()) << c.name;
    }
    // A check's verify code is the one the login must carry.
    Sim().ForceLoginCode(kAccount, 0);
    client.Get(SimUrl(std::string("/check?uin=") + kAccount + "&appid=1003903&r=0.1"));
    // A code the check never handed out is refused with "4", even though the digest matches it.
    EXPECT_EQ(ScriptArg(client.Get(LoginUrl(kAccount, ExpectedDigest(kAccount, kPassword, "!ZZZ"), "!ZZZ")).body, 0), "4");
    // Missing parameters read as a broken request.
    EXPECT_EQ(ScriptArg(client.Get(SimUrl("/login?u=&p=")).body, 0), "7");
}

TEST_F(SimSignIn, ChannelLoginHandsOutKeysAndChecksPtwebqqAndClientId) {
    Channel channel = SignIn(client, *m_sim);
    EXPECT_EQ(channel.loginBody.rfind("{\"retcode\":0,\"result\":{\"uin\":", 0), 0u) << channel.loginBody;
    // Channel answers end in CRLF, and the exact error bodies below depend on that.
    EXPECT_EQ(channel.loginBody.substr(channel.loginBody.size() - 2), "\r\n");
    lanxi::sim::SessionInfo session = Sim().Session(kAccount);
    EXPECT_TRUE(session.active);
    EXPECT_EQ(session.vfwebqq, channel.vfwebqq);
    EXPECT_EQ(session.psessionid, channel.psessionid);
    EXPECT_EQ(session.clientid, "1234567");

    std::string ptwebqq = client.Cookie("ptwebqq");
    // Has no ptwebqq cookie, so its channel login must fail even with the right ptwebqq in the
    // body.
    Client stranger;  // no cookies
    struct Case {
        const char* name;
        Client& who;
        std::string body;
        const char* retcode;
    };
    const Case cases[] = {
        {"wrong ptwebqq", client, ChannelLoginBody("online", "abc", "1234567"), "103"},
        {"no cookie", stranger, ChannelLoginBody("online", ptwebqq, "1234567"), "103"},
        {"client ids differ", client,
         "r=%7B%22status%22%3A%22online%22%2C%22ptwebqq%22%3A%22" + ptwebqq +
             "%22%2C%22clientid%22%3A%221%22%7D&clientid=2&psessionid=null", "100005"},
        {"unknown status", client, ChannelLoginBody("dancing", ptwebqq, "1234567"), "100005"},
        {"r not JSON", client, "r=%7Bbroken&clientid=1", "100005"},
        {"no r", client, "clientid=1", "100005"},
    };
    for (const Case& c : cases) {
        Reply reply = c.who.Post(SimUrl("/channel/login2"), c.body);
        // Compares the whole body, so the retcode and the empty errmsg must both match exactly.
        EXPECT_EQ(reply.body, std::string("{\"retcode\":") + c.retcode + ",\"errmsg\":\"\"}\r\n") << c.name;
    }
    // The refused attempts must leave the earlier session's psessionid unchanged.
    EXPECT_EQ(Sim().Session(kAccount).psessionid, channel.psessionid) << "refused logins change nothing";
}

TEST_F(SimSignIn, StatusChangeLogoutAndASecondLoginReplacingTheSession) {
    Channel first = SignIn(client, *m_sim);
    std::string query = "clientid=" + first.clientid + "&psessionid=" + first.psessionid + "&t=1";
    // query holds the first session's keys and is reused for the poll after that session is
    // replaced.
    EXPECT_EQ(client.Get(SimUrl("/channel/change_status2?newstatus=away&" + query)).body, "{\"retcode\":0,\"result\":\"ok\"}\r\n");
    EXPECT_EQ(Sim().Session(kAccount).status, "away");
    // A clientid that does not match the session is refused with 103.
    EXPECT_EQ(client.Get(SimUrl("/channel/change_status2?newstatus=away&clientid=1&psessionid=" + first.psessionid)).body,
              "{\"retcode\":103,\"errmsg\":\"\"}\r\n");

    // A second channel login with the same cookie and clientid starts a new session with a new
    // psessionid.
    std::string second = Field(client.Post(SimUrl("/channel/login2"), ChannelLoginBody("busy", client.Cookie("ptwebqq"), first.clientid)).body,
                               "psessionid");
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first.psessionid);
    EXPECT_EQ(Sim().Session(kAccount).logins, 2);
    // The replaced session is told it was signed in elsewhere.
    EXPECT_EQ(client.Get(SimUrl("/channel/poll2?key=0&" + query)).body, "{\"retcode\":121,\"t\":\"0\"}\r\n");

    // Only the second session's psessionid is current now.
    std::string current = "clientid=" + first.clientid + "&psessionid=" + second + "&t=2";
    EXPECT_EQ(client.Get(SimUrl("/channel/logout2?" + current)).body, "{\"retcode\":0,\"result\":\"ok\"}\r\n");
    EXPECT_FALSE(Sim().Session(kAccount).active);
    // After logout, polling with the keys that were just valid gives 103.
    EXPECT_EQ(client.Get(SimUrl("/channel/poll2?key=0&" + current)).body, "{\"retcode\":103,\"errmsg\":\"\"}\r\n");
}

}  // namespace
}  // namespace lanxi::test
