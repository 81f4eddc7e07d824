// Sign-in against a small server that replays answers recorded from the real service
// (tests/fixtures/login), byte for byte, including the real login answer's long cookie block.

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/endpoints.h"
#include "login/channel_session.h"
#include "login/digest.h"
#include "login/web_login.h"
#include "support/raw_http_server.h"
#include "support/recording_screen.h"

namespace lanxi {
namespace {

// Reads a recorded answer from the source tree. A missing file is reported, but an empty string is
// still returned, so the test goes on and fails where the answer is used.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(LANXI_SOURCE_DIR) + "/tests/fixtures/login/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A recorded header block ("Name: value" lines) as answer header lines ending in CR LF;
// framing lines are left to the server.
std::string HeaderLines(const std::string& block) {
    // Skips the status line and any line without ": ", such as blank ones, and drops the framing
    // headers because the server writes its own. For example, "Set-Cookie: a=1" is kept as
    // "Set-Cookie: a=1\r\n" and "Content-Length: 12" is dropped.
    std::string headers;
    std::istringstream lines(block);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(": ");
        if (line.rfind("HTTP/", 0) == 0 || colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        if (name == "Transfer-Encoding" || name == "Connection" || name == "Content-Length") continue;
        headers += line + "\r\n";
    }
    return headers;
}

// Answers each path with a canned body and header lines; a path set to hang is never answered.
class ReplayServer {
public:
    // hang is false unless Hang is called. Set assigns a whole Answer, so a later Set also clears
    // an earlier hang.
    struct Answer { std::string body, headers; bool hang = false; };

    ReplayServer()
        : m_server([this](const test::RawHttpRequest& request) -> std::optional<std::string> {
              std::lock_guard lock(m_mutex);
              auto it = m_answers.find(PathOf(request.target));
              if (it == m_answers.end()) return test::RawHttpServer::Answer(404, "");
              if (it->second.hang) return std::nullopt;
              return test::RawHttpServer::Answer(200, it->second.body, it->second.headers);
          }) {}

    // Loopback and the port the server picked, which is also what the login's u1 parameter
    // carries.
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_server.Port()); }
    void Set(const std::string& path, std::string body, std::string headers = {}) {
        std::lock_guard lock(m_mutex);
        m_answers[path] = {std::move(body), std::move(headers)};
    }
    // operator[] creates the entry if the path had none, so a path can hang without a body ever
    // having been set.
    void Hang(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_answers[path].hang = true;
    }
    std::vector<test::RawHttpRequest> Requests(const std::string& path) const {
        std::vector<test::RawHttpRequest> found;
        for (const auto& r : m_server.Requests())
            if (PathOf(r.target) == path) found.push_back(r);
        return found;
    }
    std::size_t Count() const { return m_server.Requests().size(); }

private:
    // The path without its query string, or the whole target when there is no '?'.
    static std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    // Members are built in declaration order, so the mutex and the map exist before the server can
    // start and call the handler.
    test::RawHttpServer m_server;  // last: stops before the answers go
};

// Tracks whether the waiting display is up at the end.
class StateScreen : public test::RecordingScreen {
public:
    // busy holds whichever of Busy or Idle was called last.
    void Busy() override { busy = true; RecordingScreen::Busy(); }
    void Idle() override { busy = false; RecordingScreen::Idle(); }
    bool busy = false;
};

class ReplayLogin : public ::testing::Test {
protected:
    // m_server is declared before m_endpoints, so it is already listening when its address is used
    // here.
    ReplayLogin() : m_endpoints(EndpointsAt(m_server.Address())) {
        // The default answers: a check that needs no captcha, a successful login with the recorded
        // cookie headers, and a channel login.
        m_server.Set("/check", Fixture("login-check-novc-1.txt"));
        m_server.Set("/login", Fixture("login-login-ok-1.txt"), HeaderLines(Fixture("headers-login-set-cookie-1.txt")));
        m_server.Set("/channel/login2", Fixture("login-channel_login2-1.txt"));
    }
    LoginContext Context() { return {m_session, m_endpoints, m_screen, 5}; }

    ReplayServer m_server;
    Endpoints m_endpoints;
    WebSession m_session;
    StateScreen m_screen;
};

// The keys the recorded answers carry, which the session must end up holding.
const char kPtwebqq[] = "0e03609809fca42c0e505f24a3744fd2b0799323a56f116c4bd557403d741cbb";
const char kVfwebqq[] =
    "d8f927a2e0bc73135b4ef12a54ffaef1ee3bfeee072b4ad881cf7bf3fdd6cca7be9183b4e7c5678f";
const char kPsessionid[] =
    "8368046764001d636f6e6e7365727665725f77656271714031302e3133332e34312e383400001bd400000424026e040059d5ad"
    "366d0000000a406d7775574751466e696d00000028d8f927a2e0bc73135b4ef12a54ffaef1ee3bfeee072b4ad881cf7bf3fdd6"
    "cca7be9183b4e7c5678f";

TEST_F(ReplayLogin, RealAnswersSignInWithTheExactRequests) {
    // Account and password are padded with spaces; the requests that follow must carry the trimmed
    // account.
    ASSERT_EQ(SignIn(Context(), " 917362009 ", " secret ", Status::Hidden), LoginOutcome::SignedIn);

    auto checks = m_server.Requests("/check");
    ASSERT_EQ(checks.size(), 1u);
    // r is "0." followed by a random fraction. Checking the length pins it to exactly 16 digits
    // after the point.
    EXPECT_EQ(checks[0].target.rfind("/check?uin=917362009&appid=1003903&r=0.", 0), 0u) << checks[0].target;
    EXPECT_EQ(checks[0].target.size(), std::string("/check?uin=917362009&appid=1003903&r=0.").size() + 16);

    // The verify code is the second argument only, though the answer carries a third.
    auto logins = m_server.Requests("/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].target,
              "/login?u=917362009&p=" + PasswordDigest("917362009", "secret", "!IJG") +
                  "&verifycode=!IJG&webqq_type=10&remember_uin=1&login2qq=1&aid=1003903&u1=http%3A%2F%2F127.0.0.1%3A" +
                  m_server.Address().substr(10) +
                  "%2Floginproxy.html%3Flogin2qq%3D1%26webqq_type%3D10&h=1&ptredirect=0&ptlang=2052&from_ui=1"
                  "&pttype=1&dumy=&fp=loginerroralert&action=2-6-7203&mibao_css=m_webqq&t=1&g=1");

    // CheckResult holds the verify code as the check gave it.
    SessionTexts texts = m_session.Copy();
    EXPECT_EQ(texts.Account, "917362009");
    EXPECT_EQ(texts.CheckResult, "!IJG");
    EXPECT_EQ(texts.Ptwebqq, kPtwebqq);  // from a cookie block of 13 cookies, three of them empty
    EXPECT_EQ(texts.Vfwebqq, kVfwebqq);
    EXPECT_EQ(texts.Psessionid, kPsessionid);
    EXPECT_TRUE(m_session.loggedIn);

    auto channel = m_server.Requests("/channel/login2");
    ASSERT_EQ(channel.size(), 1u);
    EXPECT_EQ(channel[0].method, "POST");
    // The body is form-encoded JSON holding the chosen status, the cookie's ptwebqq, an empty
    // passwd_sig, the client id and a null psessionid. clientid and psessionid appear again as
    // plain form fields.
    EXPECT_EQ(channel[0].body, "r=%7B%22status%22%3A%22hidden%22%2C%22ptwebqq%22%3A%22" + std::string(kPtwebqq) +
                                   "%22%2C%22passwd_sig%22%3A%22%22%2C%22clientid%22%3A%22" + texts.ClientId +
                                   "%22%2C%22psessionid%22%3Anull%7D&clientid=" + texts.ClientId +
                                   "&psessionid=null");
    EXPECT_TRUE(m_screen.Messages().empty());
    EXPECT_TRUE(m_screen.CaptchaPictures().empty());
    EXPECT_TRUE(m_screen.busy) << "the main window ends the waiting display";
}

TEST_F(ReplayLogin, TokenWithSpaceAfterCommaOpensCaptchaAndTypedCodeIsUsed) {
    m_server.Set("/check", Fixture("login-check-vc-3.txt"));
    m_server.Set("/getimage", "GIF89a-picture");
    // The code queued here is what the screen returns when asked for a captcha.
    m_screen.QueueCaptcha("ab1x");
    ASSERT_EQ(SignIn(Context(), "917362009", "secret", Status::Online), LoginOutcome::SignedIn);

    auto pictures = m_server.Requests("/getimage");
    ASSERT_EQ(pictures.size(), 1u);
    // The token from the check answer goes out unchanged as vc_type, next to the account.
    EXPECT_NE(pictures[0].target.find("&uin=917362009&vc_type=7ea19f6d3d2794eb4184c9ae860babf3b9c61441520c6df0"),
              std::string::npos)
        << pictures[0].target;
    // The screen receives the picture bytes exactly as the server sent them.
    EXPECT_EQ(m_screen.CaptchaPictures(), std::vector<std::string>{"GIF89a-picture"});

    auto logins = m_server.Requests("/login");
    ASSERT_EQ(logins.size(), 1u);
    // Typed as it was; upper-cased only inside the digest.
    EXPECT_NE(logins[0].target.find("&p=" + PasswordDigest("917362009", "secret", "AB1X") + "&verifycode=ab1x&"),
              std::string::npos);
}

// A screen whose person clicks the picture once before typing.
class RefreshingScreen : public test::RecordingScreen {
public:
    // Asks for a new picture once before answering and keeps it in refreshed; the code still comes
    // from the queue.
    std::optional<std::string> AskCaptchaWithRefresh(const std::string& picture,
                                                     const std::function<std::string()>& newPicture) override {
        refreshed = newPicture();
        return AskCaptcha(picture);
    }
    std::string refreshed;
};

TEST_F(ReplayLogin, NewCaptchaPictureKeepsTheTokenWithANewNonce) {
    // A check answer whose first argument is '1' and whose second is the token, so the captcha
    // path opens with that token.
    m_server.Set("/check", "ptui_checkVC('1','4GJSgm18Bw-8yw5JGKpSOXH-0idqvaCU','\\x00');");
    m_server.Set("/getimage", "PNG");
    RefreshingScreen screen;
    screen.QueueCaptcha("abcd");
    LoginContext context{m_session, m_endpoints, screen, 5};
    ASSERT_EQ(SignIn(context, "917362009", "secret", Status::Online), LoginOutcome::SignedIn);
    EXPECT_EQ(screen.refreshed, "PNG");
    auto pictures = m_server.Requests("/getimage");
    // Two fetches, the first picture and the refresh. Both carry the same token, but their targets
    // differ, so a new nonce is added each time.
    ASSERT_EQ(pictures.size(), 2u);
    for (const auto& p : pictures)
        EXPECT_NE(p.target.find("&uin=917362009&vc_type=4GJSgm18Bw-8yw5JGKpSOXH-0idqvaCU"), std::string::npos);
    EXPECT_NE(pictures[0].target, pictures[1].target);
}

TEST_F(ReplayLogin, AnswersWithoutUsableCodeShowOneMessage) {
    // Only no answer at all is told apart (Unreachable): a service manager may try again.
    struct Case { const char* name; std::string body; const char* message; LoginOutcome outcome = LoginOutcome::Failed; };
    // Each case replaces the /login answer. Only the empty answer counts as Unreachable, and every
    // other case is Failed.
    const Case cases[] = {
        {"refusal", Fixture("login-login-fail-3-1.txt"), "密码错误！"},
        {"empty answer", "", "未知错误！", LoginOutcome::Unreachable},
        {"garbage", "<html>502 Bad Gateway</html>", "未知错误！"},
        {"letter as code", "ptuiCB('x','0','','0','?', '1');", "未知错误！"},
        {"empty code", "ptuiCB('','0','','0','?', '1');", "未知错误！"},
        {"negative code", "ptuiCB('-1','0','','0','?', '1');", "未知错误！"},
        {"huge code", "ptuiCB('99999999999999999999999','0');", "未知错误！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh screen and session for each case, so the message count and the loggedIn flag
        // belong to that case alone.
        StateScreen screen;
        WebSession session;
        // The channel login count is taken before the attempt, so the check afterwards shows that
        // none of these answers led on to a channel login.
        std::size_t channelBefore = m_server.Requests("/channel/login2").size();
        m_server.Set("/login", c.body);
        LoginContext context{session, m_endpoints, screen, 5};
        EXPECT_EQ(SignIn(context, "917362009", "secret", Status::Online), c.outcome);
        ASSERT_EQ(screen.Messages().size(), 1u);
        EXPECT_EQ(screen.Messages()[0].text, c.message);
        EXPECT_FALSE(session.loggedIn);
        EXPECT_EQ(m_server.Requests("/channel/login2").size(), channelBefore);
        EXPECT_FALSE(screen.busy) << "the waiting display ends";
    }
}

// A channel login that returns error 103 turns the whole sign-in into a failure with the generic
// text, and the waiting display is ended.
TEST_F(ReplayLogin, RefusedChannelLoginIsAFailedSignIn) {
    m_server.Set("/channel/login2", Fixture("login-channel_login2-err-103-1.txt"));
    EXPECT_EQ(SignIn(Context(), "917362009", "secret", Status::Online), LoginOutcome::Failed);
    ASSERT_EQ(m_screen.Messages().size(), 1u);
    EXPECT_EQ(m_screen.Messages()[0].text, "未知错误！");
    EXPECT_FALSE(m_session.loggedIn);
    EXPECT_FALSE(m_screen.busy);
}

// A port that was free a moment ago: nothing listens there.
int ClosedPort() {
    // Binding port 0 lets the kernel pick a free loopback port, which is read back and freed by
    // closing the socket. Errors from bind and getsockname are not checked.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST_F(ReplayLogin, UnreachableServerShowsOneMessageAndTheNextAttemptWorks) {
    // Endpoints at the freed port, so every request is refused at connect.
    Endpoints nowhere = EndpointsAt("127.0.0.1:" + std::to_string(ClosedPort()));
    LoginContext context{m_session, nowhere, m_screen, 5};
    // The check gives up after its rounds; with no picture to show, nobody is asked for a code.
    EXPECT_EQ(SignIn(context, "917362009", "secret", Status::Online), LoginOutcome::Unreachable);
    // No picture was ever fetched, so the screen was never asked for a code.
    EXPECT_TRUE(m_screen.CaptchaPictures().empty());
    ASSERT_EQ(m_screen.Messages().size(), 1u);
    EXPECT_EQ(m_screen.Messages()[0].text, "未知错误！");
    EXPECT_FALSE(m_session.loggedIn);
    EXPECT_FALSE(m_screen.busy);

    // The next attempt, against the working replay server, succeeds, and the message count stays
    // at one because a success shows no message.
    EXPECT_EQ(SignIn(Context(), "917362009", "secret", Status::Online), LoginOutcome::SignedIn);
    EXPECT_EQ(m_screen.Messages().size(), 1u);
}

TEST_F(ReplayLogin, LoginTimeOutShowsOneMessage) {
    // /login is never answered. With a one-second timeout the attempt ends as Unreachable and no
    // channel login follows.
    m_server.Hang("/login");
    LoginContext context{m_session, m_endpoints, m_screen, 1};
    EXPECT_EQ(SignIn(context, "917362009", "secret", Status::Online), LoginOutcome::Unreachable);
    ASSERT_EQ(m_screen.Messages().size(), 1u);
    EXPECT_EQ(m_screen.Messages()[0].text, "未知错误！");
    EXPECT_TRUE(m_server.Requests("/channel/login2").empty());
}

// Empty check answers count as unanswered. After 20 of them the captcha path opens with
// vc_type=error, and since no code is queued on the screen the attempt ends as CaptchaClosed.
TEST_F(ReplayLogin, TwentyEmptyChecksOpenTheCaptchaWithError) {
    m_server.Set("/check", "");
    m_server.Set("/getimage", "GIF89a");
    // Closing the captcha window ends the attempt without a message.
    EXPECT_EQ(SignIn(Context(), "917362009", "secret", Status::Online), LoginOutcome::CaptchaClosed);
    EXPECT_EQ(m_server.Requests("/check").size(), 20u);
    auto pictures = m_server.Requests("/getimage");
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_NE(pictures[0].target.find("&vc_type=error"), std::string::npos);
    // The session keeps "error" as its check result, and no login request goes out.
    EXPECT_EQ(m_session.Copy().CheckResult, "error");
    EXPECT_TRUE(m_server.Requests("/login").empty());
    // The decision is data: a check that never answered is told apart from a token that reads
    // the same.
    EXPECT_EQ(CheckAccount(Context(), "917362009"), (AccountCheck{AccountCheck::Unanswered, "error"}));
    m_server.Set("/check", "ptui_checkVC('1','error','\\x00\\x00');");
    // Here the check does answer, with a captcha token that happens to read "error", so the result
    // is CaptchaToken and not Unanswered.
    EXPECT_EQ(CheckAccount(Context(), "917362009"), (AccountCheck{AccountCheck::CaptchaToken, "error"}));
    EXPECT_TRUE(m_screen.Messages().empty());
}

TEST_F(ReplayLogin, StatusChangeAndLogoutCarryTheCurrentSession) {
    ASSERT_EQ(SignIn(Context(), "917362009", "secret", Status::Online), LoginOutcome::SignedIn);
    std::string clientId = m_session.Copy().ClientId;
    ChangeStatus(m_session, m_endpoints, Status::Silent, 5);
    // Update swaps the psessionid between the two changes. Every later request must carry the new
    // value, so it is read again for each call.
    m_session.Update([](SessionTexts& t) { t.Psessionid = "second"; });
    ChangeStatus(m_session, m_endpoints, Status::Offline, 5);
    ChannelLogout(m_session, m_endpoints, 5);

    auto changes = m_server.Requests("/channel/change_status2");
    ASSERT_EQ(changes.size(), 2u);
    std::string first = "/channel/change_status2?newstatus=silent&clientid=" + clientId + "&psessionid=" + kPsessionid + "&t=";
    EXPECT_EQ(changes[0].target.rfind(first, 0), 0u) << changes[0].target;
    EXPECT_EQ(changes[1].target.rfind("/channel/change_status2?newstatus=offline&clientid=" + clientId +
                                          "&psessionid=second&t=", 0), 0u) << changes[1].target;
    auto logouts = m_server.Requests("/channel/logout2");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].target.rfind("/channel/logout2?clientid=" + clientId + "&psessionid=second&t=", 0), 0u);
    // The time stamp after "&t=" must be at least 13 characters, all decimal digits.
    std::string stamp = logouts[0].target.substr(logouts[0].target.find("&t=") + 3);
    EXPECT_GE(stamp.size(), 13u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
}

// The value runs from "ptwebqq=" to the next "; " or the end of the string, and is empty when
// there is no ptwebqq cookie.
TEST(PtwebqqFromCookies, CutsItsOwnValue) {
    EXPECT_EQ(PtwebqqFromCookies("a=1; ptwebqq=abc"), "abc");
    EXPECT_EQ(PtwebqqFromCookies("ptwebqq=abc; skey=@x"), "abc");
    EXPECT_EQ(PtwebqqFromCookies("skey=@x"), "");
}

// The numeric codes are shown end to end against the stand-in; these are the odd texts.
TEST(LoginResultText, CodeTexts) {
    struct Case { const char* code; const char* text; };
    // "0" maps to an empty text, meaning success. An empty code, a letter, a negative number and
    // one too large to parse all fall back to the generic text.
    const Case cases[] = {
        {"0", ""}, {"3", "密码错误！"},
        {"3x", "密码错误！"},  // leading digits count
        {"", "未知错误！"}, {"x", "未知错误！"}, {"-1", "未知错误！"}, {"99999999999999999999", "未知错误！"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoginResultText(c.code), c.text) << "code '" << c.code << "'";
}

}  // namespace
}  // namespace lanxi
