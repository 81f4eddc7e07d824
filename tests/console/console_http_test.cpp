// The console over its socket, as a browser or a forger would speak to it: the login and its
// cookie, the refusal of forged and unauthenticated requests, the headers every answer
// carries, the limits, and outside text escaped in the JSON.

#include "console/console.h"

#include <filesystem>
#include <fstream>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "console/page.h"
#include "support/recording_screen.h"

namespace lanxi::console {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Answer {
    int status = 0;
    std::string head, body;
    bool Has(const std::string& headerLine) const { return head.find(headerLine) != std::string::npos; }
    std::string Header(const std::string& name) const {
        std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

Answer Exchange(std::uint16_t port, const std::string& request) {
    Answer answer;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    (void)!::write(fd, request.data(), request.size());
    std::string all;
    char buffer[8192];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    std::size_t split = all.find("\r\n\r\n");
    if (split == std::string::npos) return answer;
    answer.head = all.substr(0, split + 2);
    answer.body = all.substr(split + 4);
    if (all.size() > 12) answer.status = std::atoi(all.c_str() + 9);
    return answer;
}

std::string Request(const std::string& method, const std::string& target, const std::string& extraHeaders = {},
                    const std::string& body = {}) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders;
    if (method == "POST")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

class ConsoleHttp : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("lanxi-console-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_options.tokenFile = (m_dir / "console.token").string();
        std::string error;
        ASSERT_TRUE(m_console.Start(m_options, error)) << error;
        m_port = m_console.Port();
    }
    void TearDown() override {
        m_console.Stop();
        fs::remove_all(m_dir);
    }
    // Logs in; the cookie header line and the anti-forgery token.
    std::pair<std::string, std::string> LogIn() {
        Answer a = Exchange(m_port, Request("POST", "/api/login", "", Json{{"token", m_console.Token()}}.dump()));
        EXPECT_EQ(a.status, 200) << a.body;
        std::string cookie = a.Header("Set-Cookie");
        return {"Cookie: " + cookie.substr(0, cookie.find(';')) + "\r\n", Json::parse(a.body).value("csrf", "")};
    }

    fs::path m_dir;
    ConsoleOptions m_options;
    test::RecordingScreen m_inner;
    ConsoleDoor m_door{m_inner};
    Console m_console{m_door};
    std::uint16_t m_port = 0;
};

TEST_F(ConsoleHttp, LoginSetsAStrictHttpOnlyCookieAndEveryAnswerForbidsInlineScript) {
    EXPECT_TRUE(m_console.TokenCreated());
    Answer page = Exchange(m_port, Request("GET", "/"));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("/console.js"), std::string::npos);
    std::string policy = page.Header("Content-Security-Policy");
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
    // With nosniff a browser runs a script only when its type says it is one.
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(Exchange(m_port, Request("GET", "/console.js")).Header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(Exchange(m_port, Request("GET", "/console.css")).Header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(Exchange(m_port, Request("GET", "/nothing")).status, 404);
    EXPECT_LT(PageWeight(), 100u * 1024) << "the page stays light";

    Answer wrong = Exchange(m_port, Request("POST", "/api/login", "", R"({"token":"nope"})"));
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.Header("Set-Cookie"), "");

    Answer right = Exchange(m_port, Request("POST", "/api/login", "", Json{{"token", m_console.Token()}}.dump()));
    ASSERT_EQ(right.status, 200);
    std::string cookie = right.Header("Set-Cookie");
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_NE(right.Header("Content-Security-Policy"), "");
}

TEST_F(ConsoleHttp, RequestsWithoutLoginOrFromAnotherSitesPageAreRefused) {
    auto [cookie, csrf] = LogIn();
    ASSERT_FALSE(csrf.empty());
    const std::string body = R"({"status":3})";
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
    EXPECT_EQ(good.status, 503) << good.body;
    // The login itself is no forger's tool either.
    Answer forgedLogin = Exchange(m_port, Request("POST", "/api/login", "Origin: http://evil.example\r\n",
                                                  Json{{"token", m_console.Token()}}.dump()));
    EXPECT_EQ(forgedLogin.status, 403);

    EXPECT_EQ(Exchange(m_port, Request("GET", "/metrics")).status, 401);
    Answer metrics =
        Exchange(m_port, Request("GET", "/metrics", "Authorization: Bearer " + m_console.Token() + "\r\n"));
    EXPECT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find("lanxi_resident_memory_bytes"), std::string::npos);
}

TEST_F(ConsoleHttp, OutsideTextIsEscapedJsonAndLimitsHold) {
    const std::string hostile = "</script><img src=x onerror=alert(1)>\"\\\x01";
    m_door.SetListRows(ContactList::Friends, 1);
    m_door.SetListCell(ContactList::Friends, 0, 2, hostile);
    auto [cookie, csrf] = LogIn();
    Answer state = Exchange(m_port, Request("GET", "/api/state", cookie));
    ASSERT_EQ(state.status, 200) << state.body;
    EXPECT_NE(state.Header("Content-Type").find("application/json"), std::string::npos);
    EXPECT_EQ(state.body.find('\x01'), std::string::npos) << "control bytes are escaped";
    Json j = Json::parse(state.body);
    EXPECT_EQ(j["friends"][0]["name"], hostile) << "and the text comes back unchanged";

    // Wrong tokens: a few, then the login waits.
    int refused = 0;
    for (int i = 0; i < 12; ++i)
        refused += Exchange(m_port, Request("POST", "/api/login", "", R"({"token":"x"})")).status == 429;
    EXPECT_GE(refused, 1);
    Answer huge = Exchange(
        m_port, Request("POST", "/api/send", cookie + "X-CSRF-Token: " + csrf + "\r\n", std::string(1024 * 1024, 'a')));
    EXPECT_NE(huge.status, 200);
    EXPECT_NE(huge.status, 503) << "a body over the limit never reaches the console";
}

TEST(ConsoleToken, MadeOnceModeSixHundredAndRefusedWhenOthersMayReadIt) {
    fs::path dir = fs::temp_directory_path() / ("lanxi-token-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string path = (dir / "console.token").string(), error;
    bool created = false;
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
    remote.tokenFile = "/nonexistent/never-made";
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
