// Signing in to the in-process stand-in, which recomputes the digest and keeps sessions the
// way the service did.

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "foundation/endpoints.h"
#include "login/channel_session.h"
#include "login/web_login.h"
#include "support/recording_screen.h"
#include "support/sim_fixture.h"

namespace lanxi {
namespace {

namespace defaults = sim::defaults;

// Types the code shown on the stand-in's last picture, in lower case.
class TypingScreen : public test::RecordingScreen {
public:
    explicit TypingScreen(sim::Server& server) : m_server(server) {}
    std::optional<std::string> AskCaptcha(const std::string& picture) override {
        RecordingScreen::AskCaptcha(picture);
        std::string code = m_server.CaptchaCode(defaults::kAccount);
        for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The returned code is kept so the test can look for exactly that text in the login
        // request.
        typed = code;
        return code;
    }
    std::string typed;

private:
    sim::Server& m_server;
};

class StandInLogin : public test::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        m_endpoints = EndpointsAt(SimAddress());
    }
    // Five seconds by default; the tests that make an answer hang pass 1 so they finish quickly.
    LoginContext Context(Screen& screen, int timeoutSeconds = 5) {
        return {m_session, m_endpoints, screen, timeoutSeconds};
    }
    std::vector<sim::RequestRecord> Requests(const std::string& path) {
        std::vector<sim::RequestRecord> found;
        for (const auto& r : Sim().Requests())
            if (r.target.substr(0, r.target.find('?')) == path) found.push_back(r);
        return found;
    }

    Endpoints m_endpoints;
    WebSession m_session;
    test::RecordingScreen m_screen;
};

TEST_F(StandInLogin, SignsInWithoutCaptchaWithTheTrimmedAccount) {
    // Spaces around both the account and the password, and the sign-in must still succeed with the
    // default credentials.
    ASSERT_EQ(SignIn(Context(m_screen), std::string("  ") + defaults::kAccount + " ",
                     std::string(" ") + defaults::kPassword + "  ", Status::Busy),
              LoginOutcome::SignedIn);
    EXPECT_TRUE(m_screen.Messages().empty());
    EXPECT_TRUE(m_screen.CaptchaPictures().empty());

    SessionTexts texts = m_session.Copy();
    sim::SessionInfo info = Sim().Session(defaults::kAccount);
    EXPECT_TRUE(info.active);
    EXPECT_EQ(info.status, "busy");
    EXPECT_EQ(texts.Account, defaults::kAccount);
    EXPECT_LE(texts.CheckResult.size(), 4u);  // a verify code, no captcha
    EXPECT_EQ(texts.Ptwebqq, info.ptwebqq);
    EXPECT_FALSE(texts.Ptwebqq.empty());
    EXPECT_EQ(texts.ClientId, info.clientid);
    EXPECT_EQ(texts.Vfwebqq, info.vfwebqq);
    EXPECT_EQ(texts.Psessionid, info.psessionid);
    EXPECT_TRUE(m_session.loggedIn);

}

TEST_F(StandInLogin, CaptchaPictureIsFetchedAndALowerCaseCodeIsAccepted) {
    // With a captcha turned on for the account, the check answer asks for a picture before the
    // login can go out.
    Sim().SetCaptcha(defaults::kAccount, true);
    TypingScreen screen(Sim());
    ASSERT_EQ(SignIn(Context(screen), defaults::kAccount, defaults::kPassword, Status::Online), LoginOutcome::SignedIn);
    ASSERT_EQ(screen.CaptchaPictures().size(), 1u);
    // The picture is passed on as it came: its first four bytes are the start of the PNG
    // signature.
    EXPECT_EQ(screen.CaptchaPictures()[0].substr(0, 4), "\x89PNG");
    auto logins = Requests("/login");
    ASSERT_EQ(logins.size(), 1u);
    // Surrounding the code with '&' on both sides matches the whole parameter value, so the code
    // went out lower-cased, exactly as typed.
    EXPECT_NE(logins[0].target.find("&verifycode=" + screen.typed + "&"), std::string::npos) << logins[0].target;
    EXPECT_TRUE(screen.Messages().empty());
}

TEST_F(StandInLogin, WrongPasswordAndWrongCaptchaCode) {
    // Two failures in a row on the same screen: a wrong password with no captcha, then the right
    // password with a wrong code queued. Each shows exactly one message, in that order.
    EXPECT_EQ(SignIn(Context(m_screen), defaults::kAccount, "not-the-password", Status::Online), LoginOutcome::Failed);
    Sim().SetCaptcha(defaults::kAccount, true);
    m_screen.QueueCaptcha("zzzz");
    EXPECT_EQ(SignIn(Context(m_screen), defaults::kAccount, defaults::kPassword, Status::Online), LoginOutcome::Failed);
    ASSERT_EQ(m_screen.Messages().size(), 2u);
    EXPECT_EQ(m_screen.Messages()[0].text, "密码错误！");
    EXPECT_EQ(m_screen.Messages()[1].text, "验证码错误！");
    EXPECT_FALSE(m_session.loggedIn);
    EXPECT_FALSE(Sim().Session(defaults::kAccount).active);
}

TEST_F(StandInLogin, EveryResultCodeShowsItsText) {
    struct Case { int code; const char* text; };
    const Case cases[] = {
        {1, "系统繁忙，请稍后再试！"}, {5, "系统繁忙，请稍后再试！"}, {7, "系统繁忙，请稍后再试！"},
        {2, "已经过期的QQ号！"}, {3, "密码错误！"}, {4, "验证码错误！"},
        {6, "密码错误，如果你刚才修改过密码，请稍后再登录！"},
        {8, "您的IP错误次数太多，请稍后再试！"}, {16, "您的IP错误次数太多，请稍后再试！"},
        {9, "QQ号输入错误！"}, {10, "QQ号输入错误！"}, {11, "QQ号输入错误！"}, {12, "QQ号已过期！"},
        {13, "未知错误！"}, {24, "未知错误！"}, {71, "未知错误！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Sim().ForceLoginCode(defaults::kAccount, c.code);
        // A fresh screen for each case, so each one counts exactly one message.
        test::RecordingScreen screen;
        EXPECT_EQ(SignIn(Context(screen), defaults::kAccount, defaults::kPassword, Status::Online), LoginOutcome::Failed);
        ASSERT_EQ(screen.Messages().size(), 1u);
        EXPECT_EQ(screen.Messages()[0].text, c.text);
        EXPECT_EQ(screen.Messages()[0].caption, "");
    }
    EXPECT_FALSE(m_session.loggedIn);
    // No refused code leads on to a channel login.
    EXPECT_TRUE(Requests("/channel/login2").empty());
}

TEST_F(StandInLogin, BrokenLoginAnswersShowUnknownErrorAndTheNextAttemptWorks) {
    // (An answer cut off after its code still counts: the code was read.)
    // Only no answer at all is Unreachable: nothing refused the account.
    struct Case { const char* name; sim::Fault::Kind kind; LoginOutcome outcome; };
    const Case cases[] = {{"garbage", sim::Fault::Garbage, LoginOutcome::Failed},
                          {"HTTP 500", sim::Fault::Status500, LoginOutcome::Failed},
                          {"no answer", sim::Fault::Hang, LoginOutcome::Unreachable}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Fault fault;
        fault.kind = c.kind;
        Sim().SetFault("/login", fault);
        test::RecordingScreen screen;
        // A timeout of one second keeps the hanging case short.
        EXPECT_EQ(SignIn(Context(screen, 1), defaults::kAccount, defaults::kPassword, Status::Online), c.outcome);
        ASSERT_EQ(screen.Messages().size(), 1u);
        EXPECT_EQ(screen.Messages()[0].text, "未知错误！");
        Sim().ClearFaults();
    }
    // After all the faults, a normal attempt on the same session still signs in, so a failed
    // attempt leaves nothing behind that blocks the next one.
    EXPECT_EQ(SignIn(Context(m_screen), defaults::kAccount, defaults::kPassword, Status::Online), LoginOutcome::SignedIn);
}

// Each check answer is a 500, so the code retries 20 times and then opens the captcha path with
// the token "error". The queued nullopt stands for the window being closed, which ends the attempt
// as CaptchaClosed without showing a message.
TEST_F(StandInLogin, ChecksThatNeverAnswerOpenTheCaptchaPath) {
    sim::Fault fault;
    fault.kind = sim::Fault::Status500;
    Sim().SetFault("/check", fault);
    m_screen.QueueCaptcha(std::nullopt);
    EXPECT_EQ(SignIn(Context(m_screen), defaults::kAccount, defaults::kPassword, Status::Online), LoginOutcome::CaptchaClosed);
    EXPECT_EQ(Requests("/check").size(), 20u);
    auto pictures = Requests("/getimage");
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_NE(pictures[0].target.find("&vc_type=error"), std::string::npos);
    EXPECT_TRUE(m_screen.Messages().empty());
}

TEST_F(StandInLogin, StatusChangeReconnectAndLogoutUseTheCurrentSession) {
    ASSERT_EQ(SignIn(Context(m_screen), defaults::kAccount, defaults::kPassword, Status::Online), LoginOutcome::SignedIn);
    // The status change uses the session the sign-in filled in.
    ChangeStatus(m_session, m_endpoints, Status::Away, 5);
    EXPECT_EQ(Sim().Session(defaults::kAccount).status, "away");

    // A kick: offline, then a new session from the status choice.
    std::string first = m_session.Copy().Psessionid;
    // Setting offline mimics a kick. ChannelLogin must open a new session with the given status
    // and clear the flag.
    m_session.offline = true;
    ASSERT_TRUE(ChannelLogin(m_session, m_endpoints, Status::Silent, 5));
    EXPECT_FALSE(m_session.offline);
    std::string second = m_session.Copy().Psessionid;
    // The new psessionid replaces the first one in the session.
    EXPECT_EQ(second, Sim().Session(defaults::kAccount).psessionid);
    EXPECT_EQ(Sim().Session(defaults::kAccount).status, "silent");

    ChangeStatus(m_session, m_endpoints, Status::Busy, 5);
    EXPECT_EQ(Sim().Session(defaults::kAccount).status, "busy");
    ChannelLogout(m_session, m_endpoints, 5);
    EXPECT_FALSE(Sim().Session(defaults::kAccount).active);

    // Each request carries the psessionid that was current when it was sent: the first change goes
    // before the reconnect, and the second change and the logout go after it.
    auto changes = Requests("/channel/change_status2");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_NE(changes[0].target.find("&psessionid=" + first + "&t="), std::string::npos);
    EXPECT_NE(changes[1].target.find("&psessionid=" + second + "&t="), std::string::npos);
    auto logouts = Requests("/channel/logout2");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_NE(logouts[0].target.find("&psessionid=" + second + "&t="), std::string::npos);
}

// A 500 from the channel login gives no keys, so ChannelLogin returns false and the offline flag
// is left set.
TEST_F(StandInLogin, ChannelLoginWithoutKeysLeavesTheFlags) {
    ASSERT_EQ(SignIn(Context(m_screen), defaults::kAccount, defaults::kPassword, Status::Online), LoginOutcome::SignedIn);
    m_session.offline = true;
    sim::Fault fault;
    fault.kind = sim::Fault::Status500;
    Sim().SetFault("/channel/login2", fault);
    EXPECT_FALSE(ChannelLogin(m_session, m_endpoints, Status::Online, 5));
    EXPECT_TRUE(m_session.offline) << "still offline: no session was opened";
}

}  // namespace
}  // namespace lanxi
