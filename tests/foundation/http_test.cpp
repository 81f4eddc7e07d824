/*
 * Checks the HTTP layer against a local raw server that records the exact bytes of each request.
 * The tests cover request lines and header order for GET, POST, multipart and plain GET, cookie
 * handling through a shared jar, redirects, time-outs, the size limit and redaction in the log.
 * The fixture clears the cookie jar before each test, so cookies never carry from one test into
 * another. Each test fills an HttpExchange or PageRequest and calls Exchange, ExchangeMultipart,
 * PlainGet or FetchPage. It then compares the server's recorded requests with the fields written
 * back. Some tests run several threads at once to exercise the shared jar and pooled connections.
 */
#include "foundation/http.h"

#include <atomic>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/page_fetch.h"
#include "foundation/redacted_url.h"
#include "support/raw_http_server.h"

namespace lanxi {
namespace {

using test::RawHttpRequest;
using test::RawHttpServer;

// The default Accept line. Expected request bytes splice it in where the client is expected to
// place it, after User-Agent or after a caller's Content-Type.
const std::string kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
const std::string kAgentLine = "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n";

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override { ClearCookieJar(); }
    std::string HostLine(const RawHttpServer& s) const { return "Host: 127.0.0.1:" + std::to_string(s.Port()) + "\r\n"; }
};

// A handler that answers every request with status 200, the given body and extra header lines. The
// lambda captures copies, so it outlives the arguments.
RawHttpServer::Handler Echo(std::string body = "ok", std::string headers = "") {
    return [=](const RawHttpRequest&) { return RawHttpServer::Answer(200, body, headers); };
}

TEST_F(HttpTest, RequestBytesAsTheServerReceivesThem) {
    RawHttpServer server(Echo());
    struct Case {
        const char* name;
        std::string method, body, extraHeaders;
        std::string expectedAfterAgent;  // every line after Host and User-Agent, blank line and body
    };
    const std::string url = server.Url("/channel/poll2?clientid=1&t=2");
    // The cases are sent in order and matched by index against the server's record, so their order
    // matters. In the second case the extra headers come first and replace both the default
    // Referer and Accept, matched case-insensitively. In the last case the caller's Content-Type
    // leads and no default type is added, yet Content-Length: 2 still is.
    const Case cases[] = {
        {"default GET", "", "", "",
         kAccept + "Referer: " + url + "\r\nAccept-Language: zh-cn\r\n\r\n"},
        {"extra headers override Referer and a lower-case accept", "get", "", "Referer: http://x/\r\naccept: */*\r\n",
         "Referer: http://x/\r\naccept: */*\r\nAccept-Language: zh-cn\r\n\r\n"},
        {"POST with a body", "POST", "r=%7B%7D", "",
         kAccept + "Referer: " + url +
             "\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded\r\n"
             "Content-Length: 8\r\n\r\nr=%7B%7D"},
        {"POST without a body carries neither length nor type", "post", "", "",
         kAccept + "Referer: " + url + "\r\nAccept-Language: zh-cn\r\n\r\n"},
        {"own content type kept", "POST", "{}", "Content-Type: text/json\r\n",
         "Content-Type: text/json\r\n" + kAccept + "Referer: " + url +
             "\r\nAccept-Language: zh-cn\r\nContent-Length: 2\r\n\r\n{}"},
    };
    for (const auto& c : cases) {
        HttpExchange x;
        x.Url = url;
        x.Method = c.method;
        x.Body = c.body;
        x.ExtraHeaders = c.extraHeaders;
        EXPECT_EQ(Exchange(x), "ok") << c.name;
        EXPECT_TRUE(x.Ok) << c.name;
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Methods match case-insensitively: "" and "get" send GET, while "post" and "POST" send
        // POST.
        std::string method = cases[i].method.empty() || cases[i].method == "get" ? "GET" : "POST";
        EXPECT_EQ(requests[i].raw, method + " /channel/poll2?clientid=1&t=2 HTTP/1.1\r\n" + HostLine(server) +
                                       kAgentLine + cases[i].expectedAfterAgent)
            << cases[i].name;
    }
}

TEST_F(HttpTest, MultipartRequestBytes) {
    RawHttpServer server(Echo());
    HttpExchange x;
    x.Url = server.Url("/cgi-bin/cface_upload?time=1");
    // The payload holds a zero byte and 0xFF, built with an explicit length of 3 so the zero
    // survives. The expected Content-Length is the size of the whole body, zero byte included.
    std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + std::string("\x01\x00\xFF", 3) +
                       "\r\n--B--\r\n";
    EXPECT_EQ(ExchangeMultipart(x, body, "B"), "ok");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw, "POST /cgi-bin/cface_upload?time=1 HTTP/1.1\r\n" + HostLine(server) + kAgentLine +
                                   kAccept + "Referer: " + x.Url +
                                   "\r\nAccept-Language: zh-cn\r\nContent-Type: multipart/form-data;boundary=B\r\n"
                                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST_F(HttpTest, UnknownMethodFails) {
    RawHttpServer server(Echo());
    HttpExchange x;
    x.Url = server.Url("/");
    x.Method = "PUT";
    // A method other than GET or POST fails before any connection is made, so the server records
    // nothing and Ok stays false.
    EXPECT_EQ(Exchange(x), "");
    EXPECT_FALSE(x.Ok);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpTest, ReturnedCookiesAndHeaders) {
    RawHttpServer server(Echo("body", "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=; path=/\r\nSet-Cookie: c=3\r\n"));
    HttpExchange x;
    x.Url = server.Url("/login");
    x.WantCookies = true;
    x.WantHeaders = true;
    EXPECT_EQ(Exchange(x), "body");
    // Of the three Set-Cookie lines only a=1 comes back in ReturnedCookies. The response headers
    // come back whole, with the status line first and the server's Content-Length and Connection
    // lines ahead of the handler's own.
    EXPECT_EQ(x.ReturnedCookies, "a=1");
    EXPECT_EQ(x.ResponseHeaders,
              "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n"
              "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=; path=/\r\nSet-Cookie: c=3\r\n");

    HttpExchange quiet;  // neither asked for
    quiet.Url = server.Url("/login");
    Exchange(quiet);
    // Without WantCookies and WantHeaders, both fields stay empty even though the server sends the
    // same cookies.
    EXPECT_EQ(quiet.ReturnedCookies, "");
    EXPECT_EQ(quiet.ResponseHeaders, "");
}

// A login answer with many cookies has a header block far beyond 2,048 bytes: every cookie
// must still be read.
TEST_F(HttpTest, LongHeaderBlockKeepsEveryCookie) {
    std::string headers, expected;
    // Lines run 103 bytes for i below 10 and 104 from there on, so forty lines come to 4150 bytes;
    // the last line brings the total to 4184. expected joins the pairs with "; " in the order
    // sent, and ptwebqq=last checks that the very end of the block is read.
    for (int i = 0; i < 40; ++i) {
        std::string pair = "k" + std::to_string(i) + "=" + std::string(60, 'v');
        headers += "Set-Cookie: " + pair + "; PATH=/; DOMAIN=127.0.0.1\r\n";
        expected += (i ? "; " : "") + pair;
    }
    headers += "Set-Cookie: ptwebqq=last; PATH=/\r\n";
    expected += "; ptwebqq=last";
    ASSERT_GT(headers.size(), 2048u);
    RawHttpServer server(Echo("ptuiCB('0')", headers));
    HttpExchange x;
    x.Url = server.Url("/login");
    x.WantCookies = true;
    x.WantHeaders = true;
    Exchange(x);
    EXPECT_EQ(x.ReturnedCookies, expected);
    EXPECT_NE(x.ResponseHeaders.find("ptwebqq=last"), std::string::npos);
}

TEST_F(HttpTest, ParentDomainCookieReachesAnotherHost) {
    RawHttpServer server([](const RawHttpRequest& r) -> std::optional<std::string> {
        // Domain=test.local makes ptwebqq a parent-domain cookie. hostonly has no Domain, so it
        // stays tied to login.test.local.
        if (r.target == "/login")
            return RawHttpServer::Answer(200, "ok",
                                         "Set-Cookie: ptwebqq=abc; Domain=test.local; Path=/\r\n"
                                         "Set-Cookie: hostonly=1; Path=/\r\n");
        return RawHttpServer::Answer(200, "ok");
    });
    ResolveHostTo("login.test.local", server.Port(), "127.0.0.1");
    ResolveHostTo("channel.test.local", server.Port(), "127.0.0.1");
    ResolveHostTo("other.example", server.Port(), "127.0.0.1");
    std::string port = ":" + std::to_string(server.Port());

    for (std::string url : {"http://login.test.local" + port + "/login", "http://channel.test.local" + port + "/channel/login2",
                            "http://other.example" + port + "/x", "http://login.test.local" + port + "/again"}) {
        HttpExchange x;
        x.Url = url;
        Exchange(x);
        EXPECT_TRUE(x.Ok) << url;
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    // The first request sends nothing. channel.test.local gets only the domain cookie,
    // other.example gets none, and a return to login.test.local gets both.
    EXPECT_EQ(requests[0].HeaderCount("Cookie"), 0);
    EXPECT_EQ(requests[1].Header("Cookie"), "ptwebqq=abc");
    EXPECT_EQ(requests[2].HeaderCount("Cookie"), 0);
    std::string back = requests[3].Header("Cookie");
    EXPECT_NE(back.find("ptwebqq=abc"), std::string::npos);
    EXPECT_NE(back.find("hostonly=1"), std::string::npos);
    for (const char* host : {"login.test.local", "channel.test.local", "other.example"})
        ResolveHostTo(host, server.Port(), "");
}

TEST_F(HttpTest, CookieTextKeepsTheJarOutUnlessUseJar) {
    RawHttpServer server([](const RawHttpRequest& r) -> std::optional<std::string> {
        if (r.target == "/set") return RawHttpServer::Answer(200, "ok", "Set-Cookie: jar=1; Path=/\r\n");
        if (r.target == "/mine") return RawHttpServer::Answer(200, "ok", "Set-Cookie: mine=2; Path=/\r\n");
        return RawHttpServer::Answer(200, "ok");
    });
    // Each call makes one exchange. Its index in the recorded requests follows the order of the
    // calls below, which starts at 0 with /set.
    auto exchange = [&](const std::string& path, const std::string& cookieText, bool useJar) {
        HttpExchange x;
        x.Url = server.Url(path);
        x.CookieText = cookieText;
        x.UseJar = useJar;
        Exchange(x);
    };
    exchange("/set", "", false);            // the jar takes jar=1
    exchange("/plain", "", false);          // sends jar=1
    exchange("/mine", "own=9", false);      // no-cookies: only own=9; mine=2 not taken
    exchange("/check", "", false);          // the jar still holds only jar=1
    exchange("/mine", "own=9", true);       // UseJar: both, and mine=2 taken
    exchange("/check", "", false);
    exchange("/blank", "   ", false);       // blank cookie text: an ordinary request
    auto r = server.Requests();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[1].Header("Cookie"), "jar=1");
    // Exactly one Cookie line: plain cookie text replaces the jar instead of adding a second
    // header.
    EXPECT_EQ(r[2].HeaderCount("Cookie"), 1);
    EXPECT_EQ(r[2].Header("Cookie"), "own=9");
    EXPECT_EQ(r[3].Header("Cookie"), "jar=1");
    // With UseJar set, the jar's cookies and the cookie text merge into a single Cookie line.
    EXPECT_EQ(r[4].HeaderCount("Cookie"), 1);
    EXPECT_NE(r[4].Header("Cookie").find("jar=1"), std::string::npos);
    EXPECT_NE(r[4].Header("Cookie").find("own=9"), std::string::npos);
    EXPECT_NE(r[5].Header("Cookie").find("mine=2"), std::string::npos);
    EXPECT_NE(r[6].Header("Cookie").find("jar=1"), std::string::npos);
}

TEST_F(HttpTest, ExpiredCookieLeavesTheJar) {
    RawHttpServer server([](const RawHttpRequest& r) -> std::optional<std::string> {
        // Path=/sub limits p to paths under /sub. /drop resends s with an expiry in the past,
        // which removes s from the jar.
        if (r.target == "/set") return RawHttpServer::Answer(200, "", "Set-Cookie: s=1; Path=/\r\nSet-Cookie: p=1; Path=/sub\r\n");
        if (r.target == "/drop")
            return RawHttpServer::Answer(200, "", "Set-Cookie: s=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT\r\n");
        return RawHttpServer::Answer(200, "");
    });
    for (const char* path : {"/set", "/sub/x", "/other", "/drop", "/sub/y"}) {
        HttpExchange x;
        x.Url = server.Url(path);
        Exchange(x);
    }
    auto r = server.Requests();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_NE(r[1].Header("Cookie").find("p=1"), std::string::npos);  // path matches
    EXPECT_EQ(r[2].Header("Cookie"), "s=1");                          // path does not
    EXPECT_EQ(r[4].Header("Cookie"), "p=1");                          // s expired
}

TEST_F(HttpTest, ConnectionRefusedIsAnEmptyAnswer) {
    int port;
    {
        // The server is destroyed at the end of this block, so nothing listens on its port and the
        // connection is refused.
        RawHttpServer gone(Echo());
        port = gone.Port();
    }
    HttpExchange x;
    x.Url = "http://127.0.0.1:" + std::to_string(port) + "/";
    x.TimeoutSeconds = 5;
    EXPECT_EQ(Exchange(x), "");
    // Unlike the time-out below, a refused connection leaves Ok true. The failure shows only in
    // CurlCode, CurlError and a Status of zero.
    EXPECT_TRUE(x.Ok);
    EXPECT_EQ(x.CurlCode, 7);  // CURLE_COULDNT_CONNECT
    EXPECT_FALSE(x.CurlError.empty());
    EXPECT_EQ(x.Status, 0);
}

TEST_F(HttpTest, ServerThatNeverAnswersTimesOut) {
    // Returning nullopt means the server never answers, so the one-second time-out ends the
    // exchange with Ok false and no headers.
    RawHttpServer server([](const RawHttpRequest&) { return std::nullopt; });
    HttpExchange x;
    x.Url = server.Url("/channel/poll2");
    x.TimeoutSeconds = 1;
    x.WantHeaders = true;
    EXPECT_EQ(Exchange(x), "");
    EXPECT_FALSE(x.Ok);
    EXPECT_EQ(x.ResponseHeaders, "");
    EXPECT_EQ(x.CurlCode, 28);  // CURLE_OPERATION_TIMEDOUT
}

TEST_F(HttpTest, EightThreadsShareOneJar) {
    RawHttpServer server([](const RawHttpRequest& r) -> std::optional<std::string> {
        // "/set?t=N&i=K" sets tN=K; every answer echoes the Cookie line it received.
        std::string body = r.Header("Cookie");
        if (r.target.rfind("/set?", 0) == 0) {
            // Offset 7 skips "/set?t=" and the cut ends at the first '&'. For example,
            // "/set?t=3&i=12" gives t "3" and i "12", and the answer sets t3=12.
            std::string t = r.target.substr(7, r.target.find('&') - 7);
            std::string i = r.target.substr(r.target.find("&i=") + 3);
            return RawHttpServer::Answer(200, body, "Set-Cookie: t" + t + "=" + i + "; Path=/\r\n");
        }
        return RawHttpServer::Answer(200, body);
    });
    // Eight threads each run twenty rounds, for 160 cookie-setting requests against one shared
    // jar. Each thread uses only its own name tN.
    constexpr int kThreads = 8, kRounds = 20;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                HttpExchange x;
                x.Url = server.Url("/set?t=" + std::to_string(t) + "&i=" + std::to_string(i));
                x.WantCookies = true;
                Exchange(x);
                // Our own previous value is always in the jar when we ask again.
                if (!x.Ok || (i > 0 && x.ResponseBody.find("t" + std::to_string(t) + "=" + std::to_string(i - 1)) ==
                                           std::string::npos))
                    ++failures;
                // ReturnedCookies must hold only this exchange's own cookie, never one set by
                // another thread, even though all threads share the jar.
                if (x.ReturnedCookies != "t" + std::to_string(t) + "=" + std::to_string(i)) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Once all threads have joined, a single request must carry every thread's final value, tN=19.
    HttpExchange last;
    last.Url = server.Url("/all");
    std::string cookies = Exchange(last);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_NE(cookies.find("t" + std::to_string(t) + "=" + std::to_string(kRounds - 1)), std::string::npos) << cookies;
}

// --- failures and their reasons ------------------------------------------------------------

// Records the log for one test.
class LogRecorder {
public:
    LogRecorder() {
        // Installs a sink at Debug level that stores each formatted line under a lock, because
        // exchanges may log from other threads. The destructor clears the sink again.
        SetLogSink([this](LogLevel level, std::string_view area, std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(FormatLogLine(level, area, text));
        }, LogLevel::Debug);
    }
    ~LogRecorder() { SetLogSink(nullptr); }
    std::vector<std::string> Lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::string Warnings() {
        std::string all;
        for (const auto& line : Lines())
            if (line.rfind("W ", 0) == 0) all += line + "\n";
        return all;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST_F(HttpTest, FailureIsLoggedWithItsReasonAndNoSecret) {
    RawHttpServer server([](const RawHttpRequest&) { return RawHttpServer::Answer(500, "broken"); });
    LogRecorder log;
    HttpExchange x;
    // The values of clientid, psessionid and vfwebqq must show as *** in the log, and the body
    // must not be logged at all.
    x.Url = server.Url("/channel/poll2?key=0&clientid=53999199&psessionid=8368046764001e636f6e6e7365727665725f77"
                       "65627171403137322e32332e3133382e3135330000&vfwebqq=v3f&t=1");
    x.Method = "POST";
    x.Body = "r=%7B%22psessionid%22%3A%22SECRETBODY%22%7D";
    EXPECT_EQ(Exchange(x), "broken");  // an error page is still the body
    EXPECT_TRUE(x.Ok);
    EXPECT_EQ(x.Status, 500);
    EXPECT_EQ(x.CurlCode, 0);
    const std::string warnings = log.Warnings();
    EXPECT_NE(warnings.find("W http: POST http://127.0.0.1:" + std::to_string(server.Port()) +
                            "/channel/poll2?key=0&clientid=***&psessionid=***&vfwebqq=***&t=1, HTTP status 500"),
              std::string::npos)
        << warnings;
    // Every recorded line is searched, not just the warnings, so a secret may appear at no level.
    for (const char* secret : {"53999199", "8368046764", "v3f", "SECRETBODY"})
        for (const auto& line : log.Lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;

    HttpExchange refused;
    {
        // The URL comes from a server that is destroyed at once, so the exchange is refused. The
        // expected warning shows the masked p and verifycode values along with libcurl code 7.
        RawHttpServer gone(Echo());
        refused.Url = gone.Url("/login?u=1&p=DIGEST&verifycode=abcd");
    }
    refused.TimeoutSeconds = 5;
    Exchange(refused);
    EXPECT_NE(log.Warnings().find("/login?u=1&p=***&verifycode=*** failed: "), std::string::npos) << log.Warnings();
    EXPECT_NE(log.Warnings().find("(libcurl 7)"), std::string::npos) << log.Warnings();
}

TEST(RedactedUrl, Table) {
    struct Case {
        const char* name;
        std::string url, expected;
    } cases[] = {
        {"no query", "http://h/x", "http://h/x"},
        {"plain keys kept", "http://h/x?a=1&t=2", "http://h/x?a=1&t=2"},
        {"session keys hidden", "http://h/api?vfwebqq=A&ptwebqq=B&clientid=C&psessionid=D",
         "http://h/api?vfwebqq=***&ptwebqq=***&clientid=***&psessionid=***"},
        {"login digest and code", "http://h/login?u=1&p=E&verifycode=F&x=G", "http://h/login?u=1&p=***&verifycode=***&x=G"},
        {"skey-like keys in any case", "http://h/?SKEY=1&p_skey=2&verifysession=3", "http://h/?SKEY=***&p_skey=***&verifysession=***"},
        {"user information", "http://u:pw@h/x?a=1", "http://***@h/x?a=1"},
        {"fragment dropped", "http://h/x?a=1#p=2", "http://h/x?a=1"},
        {"key without a value", "http://h/x?p&q=1", "http://h/x?p&q=1"},
    };
    // Each row carries a name so a failing row identifies itself. Keys match in any case (SKEY),
    // user information is masked whole, the fragment is dropped, and a key without a value is kept
    // even when it is named p.
    for (const auto& c : cases) EXPECT_EQ(RedactedUrl(c.url), c.expected) << c.name;
}

// The captcha picture is a plain HTTP/1.0 GET that still goes through the jar both ways.
TEST_F(HttpTest, PlainGetRequestBytesAndJar) {
    RawHttpServer server([](const RawHttpRequest& r) -> std::optional<std::string> {
        // /check seeds the jar with chkuin. The picture request must send that cookie, and the
        // verifysession it receives must be stored for the later login.
        if (r.target == "/check") return RawHttpServer::Answer(200, "ok", "Set-Cookie: chkuin=1; Path=/\r\n");
        if (r.target.rfind("/getimage", 0) == 0)
            return RawHttpServer::Answer(200, "GIF89a", "Set-Cookie: verifysession=v1; Path=/\r\n");
        return RawHttpServer::Answer(200, "login");
    });
    HttpExchange check;
    check.Url = server.Url("/check");
    Exchange(check);
    HttpExchange picture;
    picture.Url = server.Url("/getimage?aid=1003903&uin=1&vc_type=TOKEN");
    EXPECT_EQ(PlainGet(picture), "GIF89a");
    EXPECT_TRUE(picture.Ok);
    HttpExchange login;
    login.Url = server.Url("/login");
    Exchange(login);
    auto r = server.Requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].raw, "GET /getimage?aid=1003903&uin=1&vc_type=TOKEN HTTP/1.0\r\n" + HostLine(server) + kAgentLine +
                            "Cookie: chkuin=1\r\nAccept: */*\r\n\r\n");
    EXPECT_NE(r[2].Header("Cookie").find("verifysession=v1"), std::string::npos) << r[2].raw;
}

TEST_F(HttpTest, OversizedAnswerFailsLikeANetworkError) {
    // 32u << 20 is 32 MiB, so this body is one byte over the limit that the warning names.
    const std::string huge((32u << 20) + 1, 'x');
    RawHttpServer server([&](const RawHttpRequest& r) -> std::optional<std::string> {
        if (r.target == "/small") return RawHttpServer::Answer(200, "small");
        return RawHttpServer::Answer(200, huge);
    });
    LogRecorder log;
    HttpExchange x;
    x.Url = server.Url("/huge");
    x.WantHeaders = true;
    EXPECT_EQ(Exchange(x), "");
    EXPECT_FALSE(x.Ok);
    EXPECT_EQ(x.ResponseHeaders, "");
    EXPECT_EQ(x.CurlCode, 23);  // CURLE_WRITE_ERROR
    EXPECT_NE(log.Warnings().find("larger than 32 MiB"), std::string::npos) << log.Warnings();
    HttpExchange next;  // the pooled handle serves the next exchange as before
    next.Url = server.Url("/small");
    EXPECT_EQ(Exchange(next), "small");
}

// A redirect may lead to another path of the same origin, never to another host, port or
// scheme (the Referer and the cookies would follow it there).
TEST_F(HttpTest, RedirectsStayOnTheirOrigin) {
    // A second server plays the foreign origin; it must receive no request at all.
    RawHttpServer elsewhere(Echo("elsewhere"));
    const std::string away = elsewhere.Url("/steal");
    RawHttpServer server([&](const RawHttpRequest& r) -> std::optional<std::string> {
        if (r.target == "/same") return RawHttpServer::Answer(302, "", "Location: /final\r\n");
        if (r.target == "/away") return RawHttpServer::Answer(302, "", "Location: " + away + "\r\n");
        if (r.target == "/https") return RawHttpServer::Answer(302, "", "Location: https://127.0.0.1/x\r\n");
        if (r.target == "/other-host") return RawHttpServer::Answer(301, "", "Location: http://localhost:1/x\r\n");
        return RawHttpServer::Answer(200, "final " + r.method + " " + r.Header("Referer"));
    });
    HttpExchange same;
    same.Url = server.Url("/same");
    same.Method = "POST";
    same.Body = "r=1";
    // The 302 after a POST is followed as a GET, and the final hop carries the original URL as its
    // Referer.
    EXPECT_EQ(Exchange(same), "final GET " + same.Url);
    EXPECT_TRUE(same.Ok);
    EXPECT_EQ(same.Status, 200);
    for (const char* path : {"/away", "/https", "/other-host"}) {
        HttpExchange x;
        x.Url = server.Url(path);
        EXPECT_EQ(Exchange(x), "") << path;
        EXPECT_FALSE(x.Ok) << path;
        // A refused redirect gives an empty body, Ok false and CurlCode -1. FetchPage must return
        // empty for the same paths.
        EXPECT_EQ(x.CurlCode, -1) << path;
        PageRequest page;
        page.Address = server.Url(path);
        EXPECT_EQ(FetchPage(page), "") << path;
    }
    EXPECT_TRUE(elsewhere.Requests().empty());
}

// Exchanges on many threads reuse kept-alive connections (the stand-in test server here
// closes each one, so this checks that the pool copes with that on every request).
TEST_F(HttpTest, PooledHandlesSurviveClosedConnections) {
    RawHttpServer server(Echo("again"));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Four threads each send 25 requests, alternating GET and POST, for 100 requests that the
    // server must all record.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                HttpExchange x;
                x.Url = server.Url("/x");
                x.Method = i % 2 ? "POST" : "GET";
                x.Body = "n=" + std::to_string(i);
                if (Exchange(x) != "again") ++wrong;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(server.Requests().size(), 100u);
}

// --- FetchPage ------------------------------------------------------------------------------

TEST_F(HttpTest, FetchPageRedirectsAndScheme) {
    RawHttpServer server([](const RawHttpRequest& r) -> std::optional<std::string> {
        if (r.target == "/moved") return RawHttpServer::Answer(302, "moved body", "Location: /final\r\n");
        return RawHttpServer::Answer(200, "final body");
    });
    PageRequest follow;
    follow.Address = "127.0.0.1:" + std::to_string(server.Port()) + "/moved";  // no scheme: http
    EXPECT_EQ(FetchPage(follow), "final body");
    PageRequest stay;
    stay.Address = server.Url("/moved");
    stay.AllowRedirects = false;
    stay.WantHeaders = true;
    EXPECT_EQ(FetchPage(stay), "moved body");
    // rfind with position 0 checks that the header block starts with the 302 status line.
    EXPECT_EQ(stay.ResponseHeaders.rfind("HTTP/1.1 302", 0), 0u);
    auto r = server.Requests();
    // Three requests: /moved and /final for the followed fetch, then /moved again for the one that
    // does not follow.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].target, "/moved");
    EXPECT_EQ(r[1].target, "/final");
    // insert changes follow.Address in place to add the scheme before the comparison.
    EXPECT_EQ(r[0].Header("Referer"), follow.Address.insert(0, "http://"));
    EXPECT_EQ(r[0].Header("User-Agent"),
              "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; "
              ".NET CLR 3.5.21022)");
}

TEST_F(HttpTest, FetchPageHeadersCookiesAndConversion) {
    RawHttpServer server([](const RawHttpRequest&) -> std::optional<std::string> {
        // The reinterpret_cast lets the u8 literal pass as a char string.
        return RawHttpServer::Answer(200, reinterpret_cast<const char*>(u8"最新版本：2.1"),
                                     "Set-Cookie: a=1; path=/\r\nset-cookie: b=2; path=/\r\nSet-Cookie: c=3\r\n");
    });
    PageRequest page;
    page.Address = server.Url("/update.html");
    // The extra User-Agent replaces the default one. With the "RefererNo" line the request carries
    // neither a Referer nor that line, as the expected bytes show.
    page.ExtraHeaders = "User-Agent: Lanxi\r\nRefererNo\r\n";
    page.Post = true;
    page.Body = "x=1";
    page.CookieText = "sid=7";
    page.WantCookies = true;
    page.BodyConversion = 1;
    EXPECT_EQ(FetchPage(page), "最新版本：2.1");
    // Set-Cookie names match in any case, and the pairs are joined by ";" with a trailing one,
    // unlike the "; " used by Exchange. c=3 does not appear.
    EXPECT_EQ(page.ReturnedCookies, "a=1;b=2;");
    auto r = server.Requests();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].raw, "POST /update.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                            "\r\nUser-Agent: Lanxi\r\n"
                            "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, "
                            "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
                            "application/msword, */*\r\nAccept-Language: zh-cn\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n"
                            "Cookie: sid=7\r\n\r\nx=1");

    // The answer's cookies went into the jar although the cookie text kept the jar out.
    HttpExchange next;
    next.Url = server.Url("/next");
    Exchange(next);
    // The last recorded request is /next, so its Cookie line shows what the jar held after
    // FetchPage.
    std::string sent = server.Requests().back().Header("Cookie");
    EXPECT_NE(sent.find("a=1"), std::string::npos) << sent;
    EXPECT_NE(sent.find("b=2"), std::string::npos) << sent;
}

TEST_F(HttpTest, FetchPageTimeOutText) {
    RawHttpServer server([](const RawHttpRequest&) { return std::nullopt; });
    PageRequest page;
    page.Address = server.Url("/update.html");
    page.TimeoutSeconds = 1;
    page.WantHeaders = true;
    page.BodyConversion = 1;  // the time-out text is never converted
    // On a time-out FetchPage returns a fixed text instead of an empty body, and the headers stay
    // empty.
    EXPECT_EQ(FetchPage(page),
              "超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些。");
    EXPECT_EQ(page.ResponseHeaders, "");
}

}  // namespace
}  // namespace lanxi
