// The console over its socket, as a browser or a forger would speak to it: the login and its
// cookie, the refusal of forged and unauthenticated requests, the headers every answer
// carries, the limits, and outside text escaped in the JSON.

#include "console/console.h"

#include <atomic>
#include <mutex>

#include <filesystem>
#include <fstream>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "console/gate.h"
#include "console/page.h"
#include "support/recording_screen.h"
#include "support/wait.h"
#include "web/client.h"

namespace lanxi::console {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

struct Answer {
    // status stays 0 when binding, connecting or finding the end of the headers fails.
    int status = 0;
    std::string head, body;
    bool Has(const std::string& headerLine) const { return head.find(headerLine) != std::string::npos; }
    // Searching for CRLF before the name skips the status line and stops a name from matching the
    // end of a longer one. The value starts after the CRLF, the name and ": " (name.size() + 4)
    // and runs to the next CRLF. The match is case-sensitive, and an absent header gives an empty
    // string.
    std::string Header(const std::string& name) const {
        std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

// `from`: the loopback address the request comes from (the whole 127/8 is this machine).
Answer Exchange(std::uint16_t port, const std::string& request, const char* from = nullptr) {
    Answer answer;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to another 127/8 address before connect makes the request come from that peer, which
    // the per-address login count tells apart. A failed bind returns an empty Answer.
    if (from) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            return answer;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A ten-second receive timeout ends the read loop if the server never closes the connection.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    (void)!::write(fd, request.data(), request.size());
    std::string all;
    char buffer[8192];
    // The loop reads until the server closes the connection, which Connection: close in Request
    // asks for, or until the timeout.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t split = all.find("\r\n\r\n");
    if (split == std::string::npos) return answer;
    // head keeps the CRLF that ends the last header, so Header can find the end of that header
    // too. The status code starts at offset 9, just after "HTTP/1.1 ", and the size check makes
    // sure its digits are there.
    answer.head = all.substr(0, split + 2);
    answer.body = all.substr(split + 4);
    if (all.size() > 12) answer.status = std::atoi(all.c_str() + 9);
    return answer;
}

std::string Request(const std::string& method, const std::string& target, const std::string& extraHeaders = {},
                    const std::string& body = {}, const std::string& host = "127.0.0.1") {
    // Every request asks the server to close after answering, so the read in Exchange ends. Each
    // line of extraHeaders must end with CRLF, and Host defaults to 127.0.0.1.
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extraHeaders;
    // Only POST gets a JSON Content-Type and a Content-Length that matches the body.
    if (method == "POST")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

class ConsoleHttp : public ::testing::Test {
protected:
    void SetUp() override {
        // Each process gets its own folder for the token file, cleared first so the console makes
        // a fresh token.
        m_dir = fs::temp_directory_path() / ("lanxi-console-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_options.tokenFile = (m_dir / "console.token").string();
        // The session length comes from a field, so a derived fixture can shorten it before this
        // SetUp runs.
        m_options.sessionSeconds = m_sessionSeconds;
        std::string error;
        ASSERT_TRUE(m_console.Start(m_options, error)) << error;
        // The port is read back after Start, and every request in the test goes to it.
        m_port = m_console.Port();
    }
    void TearDown() override {
        m_console.Stop();
        fs::remove_all(m_dir);
    }
    // Logs in; the cookie header line and the anti-forgery token.
    std::pair<std::string, std::string> LogIn() {
        // The cookie line keeps only NAME=VALUE, cut at the first ';' to drop the attributes, and
        // ends in CRLF like any other header. The anti-forgery token comes from the login's JSON
        // body.
        Answer a = Exchange(m_port, Request("POST", "/api/login", "", Json{{"token", m_console.Token()}}.dump()));
        EXPECT_EQ(a.status, 200) << a.body;
        std::string cookie = a.Header("Set-Cookie");
        return {"Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n", Json::parse(a.body).value("csrf", "")};
    }

    fs::path m_dir;
    int m_sessionSeconds = 3600;
    ConsoleOptions m_options;
    test::RecordingScreen m_inner;
    // The door is declared before the console, so it is built first and outlives it.
    ConsoleDoor m_door{m_inner};
    Console m_console{m_door};
    std::uint16_t m_port = 0;
};

TEST_F(ConsoleHttp, LoginSetsAStrictHttpOnlyCookieAndEveryAnswerForbidsInlineScript) {
    // The token file did not exist, so Start created it.
    EXPECT_TRUE(m_console.TokenCreated());
    Answer page = Exchange(m_port, Request("GET", "/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("/console.js"), std::string::npos);
    // The policy must allow scripts only from the console's own origin and never inline ones.
    std::string policy = page.Header("Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
    // With nosniff a browser runs a script only when its type says it is one.
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(Exchange(m_port, Request("GET", "/console.js")).Header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(Exchange(m_port, Request("GET", "/console.css")).Header("Content-Type"), "text/css; charset=utf-8");
    // An unknown path gets 404.
    EXPECT_EQ(Exchange(m_port, Request("GET", "/nothing")).status, 404);
    // PageWeight must stay under 100 KiB.
    EXPECT_LT(PageWeight(), 100u * 1024) << "the page stays light";

    // A wrong token gets 403 and no cookie.
    Answer wrong = Exchange(m_port, Request("POST", "/api/login", "", R"({"token":"nope"})"));
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.Header("Set-Cookie"), "");

    Answer right = Exchange(m_port, Request("POST", "/api/login", "", Json{{"token", m_console.Token()}}.dump()));
    ASSERT_EQ(right.status, 200);
    std::string cookie = right.Header("Set-Cookie");
    // The cookie must be HttpOnly, so page scripts cannot read it, and SameSite=Strict, so
    // requests started from other sites do not carry it.
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    // The login answer carries the security policy like every other answer.
    EXPECT_NE(right.Header("Content-Security-Policy"), "");
}

TEST_F(ConsoleHttp, RequestsWithoutLoginOrFromAnotherSitesPageAreRefused) {
    auto [cookie, csrf] = LogIn();
    ASSERT_FALSE(csrf.empty());
    const std::string body = R"({"status":3})";
    // A missing or unknown cookie gives 401 even when the token is right. A good cookie still
    // gives 403 with a missing or wrong token, a foreign Origin, or a Sec-Fetch-Site of cross-site
    // or same-site.
    struct Case {
        const char* what;
        std::string headers;
        int status;
    } cases[] = {
        {"no cookie", "X-CSRF-Token: " + csrf + "\r\n", 401},
        {"a made-up cookie", "Cookie: lanxi_console=00ff\r\nX-CSRF-Token: " + csrf + "\r\n", 401},
        {"no anti-forgery token", cookie, 403},
        {"a wrong anti-forgery token", cookie + "X-CSRF-Token: " + csrf.substr(1) + "x\r\n", 403},
        {"another site's Origin", cookie + "X-CSRF-Token: " + csrf + "\r\nOrigin: http://evil.example\r\n", 403},
        {"another site's page", cookie + "X-CSRF-Token: " + csrf + "\r\nSec-Fetch-Site: cross-site\r\n", 403},
        {"a sibling port's page", cookie + "X-CSRF-Token: " + csrf + "\r\nSec-Fetch-Site: same-site\r\n", 403},
    };
    for (const Case& c : cases) {
        Answer a = Exchange(m_port, Request("POST", "/api/status", c.headers, body));
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
    }
    // With everything right it gets through to the robot (none is attached here).
    Answer good = Exchange(m_port, Request("POST", "/api/status", cookie + "X-CSRF-Token: " + csrf + "\r\n", body));
    // 503 is what a request gets once it passes every check and finds no robot attached.
    EXPECT_EQ(good.status, 503) << good.body;
    // The login itself is no forger's tool either.
    Answer forgedLogin = Exchange(m_port, Request("POST", "/api/login", "Origin: http://evil.example\r\n",
                                                  Json{{"token", m_console.Token()}}.dump()));
    // Even the right token is refused when the login comes with a foreign Origin.
    EXPECT_EQ(forgedLogin.status, 403);

    // /metrics takes the console token as a Bearer header rather than the session cookie.
    EXPECT_EQ(Exchange(m_port, Request("GET", "/metrics")).status, 401);
    Answer metrics =
        Exchange(m_port, Request("GET", "/metrics", "Authorization: Bearer " + m_console.Token() + "\r\n"));
    EXPECT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find("lanxi_resident_memory_bytes"), std::string::npos);
}

TEST_F(ConsoleHttp, OutsideTextIsEscapedJsonAndLimitsHold) {
    // The text would close a script block, run an image handler, and break a JSON string with a
    // quote or a backslash, and it also carries a raw control byte.
    const std::string hostile = "</script><img src=x onerror=alert(1)>\"\\\x01";
    m_door.SetListRows(ContactList::Friends, 1);
    m_door.SetListCell(ContactList::Friends, 0, 2, hostile);
    auto [cookie, csrf] = LogIn();
    Answer state = Exchange(m_port, Request("GET", "/api/state", cookie + "X-CSRF-Token: " + csrf + "\r\n"));
    ASSERT_EQ(state.status, 200) << state.body;
    EXPECT_NE(state.Header("Content-Type").find("application/json"), std::string::npos);
    // The byte may appear only as a JSON escape, and parsing must give the original text back.
    EXPECT_EQ(state.body.find('\x01'), std::string::npos) << "control bytes are escaped";
    Json j = Json::parse(state.body);
    EXPECT_EQ(j["friends"][0]["name"], hostile) << "and the text comes back unchanged";

    // Wrong tokens: a few, then the login waits.
    int refused = 0;
    // Twelve wrong logins from one address must cross the per-address limit at least once, drawing
    // 429.
    for (int i = 0; i < 12; ++i)
        refused += Exchange(m_port, Request("POST", "/api/login", "", R"({"token":"x"})")).status == 429;
    EXPECT_GE(refused, 1);
    // A 1 MiB body must be refused before it reaches the handler; 503 would mean it got as far as
    // finding no robot.
    Answer huge = Exchange(
        m_port, Request("POST", "/api/send", cookie + "X-CSRF-Token: " + csrf + "\r\n", std::string(1024 * 1024, 'a')));
    EXPECT_NE(huge.status, 200);
    EXPECT_NE(huge.status, 503) << "a body over the limit never reaches the console";
}

// Builds a WebSocket upgrade for the live path. headers is appended as given, so each of its lines
// must end in CRLF, and the Host can be changed as in Request.
std::string Upgrade(const std::string& headers, const std::string& host = "127.0.0.1") {
    return "GET /api/live HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
           headers + "\r\n";
}

// Builds the first message the live socket must send to name its session, in the form
// LiveAuthToken reads.
std::string Auth(const std::string& csrf) { return Json{{"type", "auth"}, {"csrf", csrf}}.dump(); }

// A browser's live socket: its cookie on the handshake and `first` as its first message.
class LiveSocket {
public:
    LiveSocket(std::uint16_t port, const std::string& cookieLine, std::string first) : m_first(std::move(first)) {
        // The Cookie header gets NAME=VALUE: the slice skips the 8 characters of "Cookie: " and
        // drops the trailing CRLF.
        web::ClientOptions options;
        options.url = "ws://127.0.0.1:" + std::to_string(port) + "/api/live";
        // "Cookie: NAME=VALUE\r\n" as the HTTP requests send it.
        options.headers = {{"Cookie", cookieLine.substr(8, cookieLine.size() - 10)}};
        options.reconnectMs = 600000;  // one connection per socket: a close stays a close
        web::Handlers handlers;
        // When the socket opens it sends its first message. A socket given no first message sends
        // nothing and stays unnamed.
        handlers.onOpen = [this](const std::shared_ptr<web::WsConnection>& c) {
            ++m_opened;
            if (!m_first.empty()) c->Send(m_first);
        };
        // Messages arrive on the client's thread, so the list is guarded by the mutex, and the
        // open and close counts are atomics for the same reason.
        handlers.onMessage = [this](const std::shared_ptr<web::WsConnection>&, std::string text) {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(std::move(text));
        };
        handlers.onClose = [this](const std::shared_ptr<web::WsConnection>&) { ++m_closed; };
        EXPECT_TRUE(m_client.Start(options, handlers).ok);
    }
    // The client is stopped in the destructor body, before any member is destroyed.
    ~LiveSocket() { m_client.Stop(); }
    bool Opened() const { return m_opened > 0; }
    bool Closed() const { return m_closed > 0; }
    // Returns true when any message received so far contains text.
    bool Got(const std::string& text) {
        std::lock_guard lock(m_mutex);
        for (const auto& m : m_messages)
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t Messages() {
        std::lock_guard lock(m_mutex);
        return m_messages.size();
    }

private:
    std::string m_first;
    std::atomic<int> m_opened{0}, m_closed{0};
    std::mutex m_mutex;
    std::vector<std::string> m_messages;
    web::WsClient m_client;
};

TEST_F(ConsoleHttp, HostileRequestsAreRefused) {
    auto [cookie, csrf] = LogIn();
    // The second login gives its own session and token, which the cases below use to show that one
    // session's token does not fit the other's cookie.
    auto [otherCookie, otherCsrf] = LogIn();  // a second login: its own session and token
    const std::string token = "X-CSRF-Token: " + csrf + "\r\n";
    const std::string name = "lanxi_console_" + std::to_string(m_port);
    // cookie is "Cookie: NAME=VALUE\r\n". Skipping 8 + name length + 1 characters and leaving out
    // 10 + name length + 1 in all leaves exactly the value.
    const std::string value = cookie.substr(8 + name.size() + 1, cookie.size() - 10 - name.size() - 1);
    // rebound is a Host other than the loopback names, carrying the console's port; the page, the
    // interface and the login must all be refused under it.
    const std::string rebound = "rebound.example:" + std::to_string(m_port);
    // GETs need the anti-forgery token too, and /api/session does not hand the token to a cookie
    // alone. The same value under another port's cookie name is not a session either.
    struct Case {
        const char* what;
        std::string method, target, headers, body, host;
        int status;
    } cases[] = {
        {"a GET without the anti-forgery token", "GET", "/api/state", cookie, "", "127.0.0.1", 403},
        {"the session's token asked for with the cookie alone", "GET", "/api/session", cookie, "", "127.0.0.1", 403},
        {"another session's anti-forgery token", "GET", "/api/library", cookie + "X-CSRF-Token: " + otherCsrf + "\r\n",
         "", "127.0.0.1", 403},
        {"a GET from another site's page", "GET", "/api/state", cookie + token + "Sec-Fetch-Site: cross-site\r\n", "",
         "127.0.0.1", 403},
        {"a cross-site POST", "POST", "/api/library/add", cookie + token + "Origin: http://127.0.0.1:1\r\n",
         R"({"keyword":"forged"})", "127.0.0.1", 403},
        {"the page under a rebound name", "GET", "/", "", "", rebound, 403},
        {"the interface under a rebound name", "GET", "/api/state", cookie + token, "", rebound, 403},
        {"a login under a rebound name", "POST", "/api/login", "", Json{{"token", m_console.Token()}}.dump(), rebound,
         403},
        {"a planted cookie alone", "GET", "/api/state", "Cookie: " + name + "=planted\r\n" + token, "", "127.0.0.1",
         401},
        {"the session under another port's cookie name", "GET", "/api/state",
         "Cookie: lanxi_console_" + std::to_string(m_port + 1) + "=" + value + "\r\n" + token, "", "127.0.0.1", 401},
    };
    for (const Case& c : cases) {
        Answer a = Exchange(m_port, Request(c.method, c.target, c.headers, c.body, c.host));
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
        // No refused answer may contain the session's token or set a cookie.
        EXPECT_EQ(a.body.find(csrf), std::string::npos) << c.what;
        EXPECT_EQ(a.Header("Set-Cookie"), "") << c.what;
    }

    // A cookie of the same name planted by another port's page (its longer Path sends it
    // first) does not shut the owner out.
    const std::string both = "Cookie: " + name + "=planted; " + name + "=" + value + "\r\n";
    // The planted cookie comes first and the real one second, and the real session is still found,
    // since CookieValues yields both values.
    Answer state = Exchange(m_port, Request("GET", "/api/state", both + token));
    EXPECT_EQ(state.status, 200) << state.body;
    Answer session = Exchange(m_port, Request("GET", "/api/session", both + token));
    EXPECT_EQ(session.status, 200);
    // /api/session answers 200 here but does not repeat the token.
    EXPECT_EQ(session.body.find(csrf), std::string::npos) << "the page already holds its token";
    // localhost with the console's port is accepted as a Host for the page.
    EXPECT_EQ(Exchange(m_port, Request("GET", "/", "", "", "localhost:" + std::to_string(m_port))).status, 200);

    // The live socket: its handshake is refused the same way.
    struct Socket {
        const char* what;
        std::string headers, host;
    } sockets[] = {
        {"no cookie", "", "127.0.0.1"},
        {"a rebound name", cookie, rebound},
        {"another site's page", cookie + "Sec-Fetch-Site: cross-site\r\n", "127.0.0.1"},
        {"another origin", cookie + "Origin: http://127.0.0.1:1\r\n", "127.0.0.1"},
        {"a planted cookie", "Cookie: " + name + "=planted\r\n", "127.0.0.1"},
    };
    // Each refused handshake must get an error status rather than 101 Switching Protocols.
    for (const Socket& s : sockets) {
        Answer a = Exchange(m_port, Upgrade(s.headers, s.host));
        EXPECT_NE(a.status, 101) << s.what;
        EXPECT_GE(a.status, 400) << s.what;
    }
}

TEST_F(ConsoleHttp, LiveSocketStreamsOnlyOnceNamedAndClosesAtLogout) {
    auto [cookie, csrf] = LogIn();
    // Three sockets share the cookie. One names its session with the right token, one sends
    // nothing, and one sends a wrong 48-character token.
    LiveSocket named(m_port, cookie, Auth(csrf));
    LiveSocket unnamed(m_port, cookie, "");
    LiveSocket wrong(m_port, cookie, Auth(std::string(48, '0')));
    ASSERT_TRUE(test::WaitUntil([&] { return named.Got("hello"); }, 5s, "the named socket greeted"));
    // A wrong first message closes its socket.
    ASSERT_TRUE(test::WaitUntil([&] { return wrong.Closed(); }, 5s, "a wrong token closes the socket"));
    ASSERT_TRUE(test::WaitUntil([&] { return unnamed.Opened(); }, 5s, "the unnamed socket open"));

    // A new inbox row on the door is pushed to the named socket only.
    m_door.AddInboxRow("好友", "12:00:00", "streamed line");
    ASSERT_TRUE(test::WaitUntil([&] { return named.Got("streamed line"); }, 5s, "the update on the named socket"));
    EXPECT_EQ(unnamed.Messages(), 0u) << "nothing reaches a socket before it names its session";
    EXPECT_FALSE(wrong.Got("streamed line"));

    // Logging out closes that session's live socket. Its cookie then gets 401, and a new handshake
    // with it is refused.
    Answer out = Exchange(m_port, Request("POST", "/api/logout", cookie + "X-CSRF-Token: " + csrf + "\r\n", "{}"));
    ASSERT_EQ(out.status, 200) << out.body;
    EXPECT_TRUE(test::WaitUntil([&] { return named.Closed(); }, 5s, "the session's socket closed at logout"));
    EXPECT_EQ(Exchange(m_port, Request("GET", "/api/state", cookie + "X-CSRF-Token: " + csrf + "\r\n")).status, 401);
    EXPECT_GE(Exchange(m_port, Upgrade(cookie)).status, 400) << "no new socket on the ended session";
}

class ConsoleShortSession : public ConsoleHttp {
protected:
    void SetUp() override {
        // The value is set before the base SetUp copies it into the options, so the session lasts
        // one second.
        m_sessionSeconds = 1;
        ConsoleHttp::SetUp();
    }
};

TEST_F(ConsoleShortSession, AnExpiredSessionsSocketIsClosedAndItsRequestsRefused) {
    auto [cookie, csrf] = LogIn();
    LiveSocket named(m_port, cookie, Auth(csrf));
    ASSERT_TRUE(test::WaitUntil([&] { return named.Got("hello"); }, 5s, "the named socket greeted"));
    // Right after login the session still answers. Within the wait it expires, the socket is
    // closed and the cookie is refused.
    EXPECT_EQ(Exchange(m_port, Request("GET", "/api/state", cookie + "X-CSRF-Token: " + csrf + "\r\n")).status, 200);
    EXPECT_TRUE(test::WaitUntil([&] { return named.Closed(); }, 5s, "the socket closed when the session ended"));
    EXPECT_EQ(Exchange(m_port, Request("GET", "/api/state", cookie + "X-CSRF-Token: " + csrf + "\r\n")).status, 401);
}

TEST_F(ConsoleHttp, GuessingFromOnePeerNeverShutsTheOwnerOut) {
    const std::string right = Json{{"token", m_console.Token()}}.dump();
    int refused = 0;
    // With kPerPeer + 2 guesses from one address, only the last two are told to wait with 429.
    for (std::size_t i = 0; i < LoginFailures::kPerPeer + 2; ++i)
        refused +=
            Exchange(m_port, Request("POST", "/api/login", "", R"({"token":"guess"})"), "127.0.0.1").status == 429;
    EXPECT_EQ(refused, 2) << "the guessing peer is told to wait";
    EXPECT_EQ(Exchange(m_port, Request("POST", "/api/login", "", right), "127.0.0.2").status, 200)
        << "the owner from another address";
    // The right token still passes from the guessing address, and a typo from the other address
    // gets a plain 403.
    EXPECT_EQ(Exchange(m_port, Request("POST", "/api/login", "", right), "127.0.0.1").status, 200)
        << "the right token is let in even from the guessing address";
    EXPECT_EQ(Exchange(m_port, Request("POST", "/api/login", "", R"({"token":"typo"})"), "127.0.0.2").status, 403)
        << "each address has its own count";
}

TEST(ConsoleToken, MadeOnceModeSixHundredAndRefusedWhenOthersMayReadIt) {
    fs::path dir = fs::temp_directory_path() / ("lanxi-token-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string path = (dir / "console.token").string(), error;
    bool created = false;
    // A missing file is created holding a 64-character token, with mode 0600. A second load reads
    // the same token and reports that nothing was created.
    auto first = LoadOrCreateToken(path, created, error);
    ASSERT_TRUE(first) << error;
    EXPECT_TRUE(created);
    EXPECT_EQ(first->size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto again = LoadOrCreateToken(path, created, error);
    ASSERT_TRUE(again);
    EXPECT_FALSE(created);
    EXPECT_EQ(*again, *first);
    ::chmod(path.c_str(), 0644);
    // Once others may read the file it is refused, and the error says how to restrict it.
    EXPECT_FALSE(LoadOrCreateToken(path, created, error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    fs::remove_all(dir);
}

TEST(ConsoleOptionsTest, AddressesAndRemoteNeedsPermissionAndACertificate) {
    ConsoleOptions o;
    std::string error;
    EXPECT_TRUE(ParseConsoleAddress("8080", o, error));
    EXPECT_EQ(o.host, "127.0.0.1");
    EXPECT_EQ(o.port, 8080);
    EXPECT_TRUE(ParseConsoleAddress("[::1]:9000", o, error));
    EXPECT_EQ(o.host, "::1");
    for (const char* bad : {"", "host:", "70000", "x:12a"}) EXPECT_FALSE(ParseConsoleAddress(bad, o, error)) << bad;

    test::RecordingScreen inner;
    ConsoleDoor door(inner);
    Console console(door);
    ConsoleOptions remote;
    remote.host = "0.0.0.0";
    // The token path cannot exist, and each refusal below names an option check instead.
    remote.tokenFile = "/nonexistent/never-made";
    // A non-loopback host needs --console-allow-remote and then a certificate. Even with both,
    // public metrics are refused, with an error naming loopback.
    EXPECT_FALSE(console.Start(remote, error));
    EXPECT_NE(error.find("--console-allow-remote"), std::string::npos) << error;
    remote.allowRemote = true;
    EXPECT_FALSE(console.Start(remote, error));
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;
    ConsoleOptions publicMetrics = remote;
    publicMetrics.certFile = publicMetrics.keyFile = "x.pem";
    publicMetrics.metricsPublic = true;
    EXPECT_FALSE(console.Start(publicMetrics, error));
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;
}

}  // namespace
}  // namespace lanxi::console
