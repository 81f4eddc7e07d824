// The server layer against real sockets on loopback: limits, the token, the origin rule,
// malformed requests, the slow reader's overflow, the reverse client and the POST client.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "foundation/log.h"
#include "support/wait.h"
#include "web/client.h"
#include "web/server.h"

namespace lanxi::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using test::WaitUntil;

// The log lines of the server, kept for the refusal checks.
class LogRecorder {
public:
    // Installs a sink registered at the Info level that stores each line as "area: text". Server
    // threads call it, so the lines are guarded by m_mutex.
    LogRecorder() {
        SetLogSink(
            [this](LogLevel, std::string_view area, std::string_view text) {
                std::lock_guard lock(m_mutex);
                m_lines.push_back(std::string(area) + ": " + std::string(text));
            },
            LogLevel::Info);
    }
    // Resets the sink to an empty function so no later log call reaches a destroyed recorder.
    // m_log is the fixture's first member, so it is destroyed after m_server.
    ~LogRecorder() { SetLogSink({}); }
    // A plain substring search over every stored line, true on the first line containing `part`. A
    // check therefore matches a fragment such as a limit or an address anywhere in a line.
    bool Has(const std::string& part) const {
        std::lock_guard lock(m_mutex);
        for (const std::string& line : m_lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

private:
    // Mutable so that the const Has can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Sends raw bytes and reads whatever comes back until the server closes, a switch to the
// WebSocket protocol has been answered, or 5 s pass.
std::string RawExchange(std::uint16_t port, const std::string& bytes) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    // SO_RCVTIMEO makes a blocking read_some return with an error after 5 s of silence. A
    // connection the server keeps open therefore cannot stall a read past the deadline below.
    timeval wait{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    beast::error_code ec;
    // A write error is not checked here: `ec` is overwritten by the first read, so a refused
    // request still yields whatever the server sent before closing.
    net::write(socket, net::buffer(bytes), ec);
    std::string answer;
    char chunk[4096];
    auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        // On an error read_some returns 0 bytes, so the append below adds nothing in that case.
        std::size_t n = socket.read_some(net::buffer(chunk), ec);
        answer.append(chunk, n);
        // Stops on any read error, including end of stream when the server closes. It also stops
        // once a 101 status line and the blank line ending its headers have both arrived, because
        // an upgraded connection stays open and would otherwise run to the timeout.
        if (ec || (answer.rfind("HTTP/1.1 101", 0) == 0 && answer.find("\r\n\r\n") != std::string::npos)) break;
    }
    return answer;
}

// Returns 0 when no status line starts the answer, e.g. when the server closed without a word.
// Otherwise it reads the three digits at offset 9: "HTTP/1.1 403 Forbidden" gives 403.
int StatusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::stoi(answer.substr(9, 3));
}

// Connection: close makes the server end the connection after answering, so RawExchange returns on
// end of stream rather than at its timeout. Each extra header must end in CRLF; the last CRLF ends
// the header block.
std::string Get(const std::string& target, const std::string& headers = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
}
// Content-Length is the body's byte count, so the 1001-byte body below declares 1001.
std::string Post(const std::string& target, const std::string& body, const std::string& headers = {}) {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + headers + "\r\n" + body;
}

class WebServerTest : public ::testing::Test {
protected:
    // The server's thread calls into the members below: it stops before they go.
    void TearDown() override { m_server.Stop(); }
    // Fills in the fixture's token unless the caller set one or m_token is false. The four limits
    // are always overwritten, so callers set only other options; the numbers here reappear in the
    // expected log texts.
    void StartServer(ServerOptions options = {}) {
        if (options.token.empty() && m_token) options.token = "s3cret";
        options.limits.maxBodyBytes = 1000;
        options.limits.maxHeaderBytes = 2000;
        options.limits.maxFrameBytes = 1000;
        options.limits.requestSeconds = 5;
        Handlers handlers;
        // Echoes "method path body" so tests can see how the server decoded the target:
        // "/a%20b?x=1" yields "GET /a b " with the query removed.
        handlers.onHttp = [](const Request& request, Respond respond) {
            // Answered from another thread, as a front end does.
            std::thread([request, respond] {
                Response response;
                response.body = request.method + " " + request.path + " " + request.body;
                respond(response);
            }).detach();
        };
        // An empty string accepts the upgrade; any other string is the refusal reason, which the
        // tests find in the log and answer with 404.
        handlers.acceptUpgrade = [](const Request& request) {
            return request.path == "/ws" ? std::string() : std::string("no WebSocket at " + request.path);
        };
        // Connections are kept in the order onOpen reports them, which is the index OpenConnection
        // takes.
        handlers.onOpen = [this](const std::shared_ptr<WsConnection>& connection) {
            std::lock_guard lock(m_mutex);
            m_open.push_back(connection);
        };
        handlers.onMessage = [](const std::shared_ptr<WsConnection>& connection, std::string text) {
            connection->Send("echo:" + text);
        };
        // Atomic because the server's thread increments it while the test thread polls it.
        handlers.onClose = [this](const std::shared_ptr<WsConnection>&) { ++m_closed; };
        StartResult started = m_server.Start(std::move(options), std::move(handlers));
        // An ASSERT in a void helper ends only this helper, not the calling test.
        ASSERT_TRUE(started.ok) << started.reason;
    }
    // Gives nullptr until at least i + 1 connections have opened, so WaitUntil can poll for an
    // index.
    std::shared_ptr<WsConnection> OpenConnection(std::size_t i) {
        std::lock_guard lock(m_mutex);
        return i < m_open.size() ? m_open[i] : nullptr;
    }

    LogRecorder m_log;
    // Tests that run without a token set this to false before StartServer.
    bool m_token = true;
    Server m_server;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<WsConnection>> m_open;
    std::atomic<int> m_closed{0};
};

TEST_F(WebServerTest, HttpRequestsAreCheckedBoundedAndAnswered) {
    StartServer();
    struct Case {
        const char* name;
        std::string request;
        int status;
        const char* logged;  // part of the refusal's log line, or ""
    };
    // Each case uses its own connection. A missing token gives 401, while a token that differs
    // (here in its last character) gives 403, from the header or from the query.
    const Case cases[] = {
        {"bearer token", Get("/a%20b?x=1", "Authorization: Bearer s3cret\r\n"), 200, ""},
        {"token in the query", Post("/p?access_token=s3cret", "hi"), 200, ""},
        {"no token", Get("/x"), 401, "no access token"},
        {"wrong token", Get("/x", "Authorization: Bearer s3cres\r\n"), 403, "wrong access token"},
        {"wrong query token", Get("/x?access_token=nope"), 403, "wrong access token"},
        {"body over the limit", Post("/p?access_token=s3cret", std::string(1001, 'a')), 413, "request body over 1000"},
        {"header over the limit", Get("/x", "X-Big: " + std::string(3000, 'h') + "\r\n"), 431,
         "request header over 2000"},
        {"malformed request line", "GARBAGE\r\n\r\n", 400, "malformed request"},
        {"bad header", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400, "malformed request"},
    };
    for (const Case& c : cases) {
        std::string answer = RawExchange(m_server.Port(), c.request);
        EXPECT_EQ(StatusOf(answer), c.status) << c.name << "\n" << answer.substr(0, 200);
        // An empty `logged` skips the log check. The generic refusal prefix with the peer address
        // and the specific reason must both appear, though not necessarily on the same line.
        if (*c.logged) {
            EXPECT_TRUE(m_log.Has(std::string("web: refused 127.0.0.1:")) && m_log.Has(c.logged)) << c.name;
        }
    }
    // The lowercase "bearer" scheme is accepted as well.
    std::string answer = RawExchange(m_server.Port(), Get("/a%20b?x=1", "Authorization: bearer s3cret\r\n"));
    EXPECT_NE(answer.find("GET /a b "), std::string::npos) << answer;
    // The access_token parameter does not reach the handler: the path is echoed as "/p" and the
    // body as "hi".
    answer = RawExchange(m_server.Port(), Post("/p?access_token=s3cret", "hi"));
    EXPECT_NE(answer.find("POST /p hi"), std::string::npos) << answer;
}

TEST_F(WebServerTest, WebSocketUpgradesFollowTokenOriginAndPath) {
    StartServer();
    auto upgrade = [&](const std::string& target, const std::string& headers) {
        // The Host header carries the server's real port, so the origin checks below compare
        // against exactly this host and port.
        return RawExchange(m_server.Port(),
                           "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_server.Port()) +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                               headers + "\r\n");
    };
    const std::string port = std::to_string(m_server.Port());
    // A foreign Origin is refused even though the token is right, so the origin rule is applied
    // independently of the token.
    EXPECT_EQ(StatusOf(upgrade("/ws", "Origin: http://evil.example\r\nAuthorization: Bearer s3cret\r\n")), 403);
    EXPECT_TRUE(m_log.Has("another origin (http://evil.example)"));
    // Same address, other port: a different origin, also 403.
    EXPECT_EQ(StatusOf(upgrade("/ws", "Origin: http://127.0.0.1:1\r\nAuthorization: Bearer s3cret\r\n")), 403);
    // The literal origin "null" is refused as well.
    EXPECT_EQ(StatusOf(upgrade("/ws", "Origin: null\r\nAuthorization: Bearer s3cret\r\n")), 403);
    EXPECT_EQ(StatusOf(upgrade("/ws", "")), 401);
    // The token passes, but acceptUpgrade refuses the path, which gives 404 and logs the handler's
    // reason.
    EXPECT_EQ(StatusOf(upgrade("/other?access_token=s3cret", "")), 404);
    EXPECT_TRUE(m_log.Has("no WebSocket at /other"));
    // The page of the server's own origin, and a client that is no browser, are let in.
    EXPECT_EQ(StatusOf(upgrade("/ws", "Origin: http://127.0.0.1:" + port + "\r\nAuthorization: Bearer s3cret\r\n")),
              101);
    EXPECT_EQ(StatusOf(upgrade("/ws?access_token=s3cret", "")), 101);
}

// A real WebSocket client of the test.
struct TestClient {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    // Connects and then handshakes only if the connect succeeded. An empty error code converts to
    // false, hence ASSERT_FALSE on success in the tests.
    beast::error_code Open(std::uint16_t port, const std::string& target) {
        beast::error_code ec;
        beast::get_lowest_layer(ws).connect({net::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec) ws.handshake("127.0.0.1", target, ec);
        return ec;
    }
    // Blocks until one whole message arrives or the connection fails; on failure `ec` is set and
    // the text is whatever the buffer holds.
    std::string Read(beast::error_code& ec) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        return beast::buffers_to_string(buffer.data());
    }
};

TEST_F(WebServerTest, FramesAreEchoedAndAnOversizedFrameClosesTheConnection) {
    StartServer();
    TestClient client;
    ASSERT_FALSE(client.Open(m_server.Port(), "/ws?access_token=s3cret"));
    beast::error_code ec;
    client.ws.write(net::buffer(std::string("hello")), ec);
    EXPECT_EQ(client.Read(ec), "echo:hello");
    // 1001 bytes is one over the maxFrameBytes of 1000 set by StartServer.
    client.ws.write(net::buffer(std::string(1001, 'x')), ec);
    (void)client.Read(ec);
    EXPECT_TRUE(ec);
    EXPECT_TRUE(WaitUntil([&] { return m_closed.load() == 1; }, 5s, "the connection's close reported"));
    EXPECT_TRUE(m_log.Has("a frame over 1000 bytes"));
    // After the close, the server-side handle reports closed and refuses further sends.
    EXPECT_FALSE(OpenConnection(0)->Open());
    EXPECT_FALSE(OpenConnection(0)->Send("late"));
}

TEST_F(WebServerTest, ASlowReaderIsCutOffWithoutHoldingTheSender) {
    ServerOptions options;
    // Raising the frame count leaves the byte limit to decide: at 256 KiB, 16 frames of 16 KiB
    // fill the queue once the kernel's buffers are full.
    options.limits.maxQueuedFrames = 100000;
    options.limits.maxQueuedBytes = 256 * 1024;
    StartServer(options);
    TestClient slow, quick;
    ASSERT_FALSE(slow.Open(m_server.Port(), "/ws?access_token=s3cret"));
    ASSERT_FALSE(quick.Open(m_server.Port(), "/ws?access_token=s3cret"));
    // Waiting for the second connection ensures both have opened; index 0 is taken as the slow
    // client, which opened first.
    ASSERT_TRUE(WaitUntil([&] { return OpenConnection(1) != nullptr; }, 5s, "both connections open"));
    // The slow client never reads: the kernel's buffers fill, then the queue, then the cut.
    std::shared_ptr<WsConnection> connection = OpenConnection(0);
    const std::string frame(16 * 1024, 'z');
    int sent = 0;
    while (connection->Send(frame) && sent < 100000) ++sent;
    EXPECT_LT(sent, 100000);
    EXPECT_FALSE(connection->Open());
    EXPECT_TRUE(m_log.Has("read too slowly and its send queue overflowed"));
    EXPECT_TRUE(WaitUntil([&] { return m_closed.load() == 1; }, 5s, "the slow connection closed"));
    // The other client is served as before.
    beast::error_code ec;
    // The cut of one connection leaves the other echoing.
    quick.ws.write(net::buffer(std::string("still here")), ec);
    EXPECT_EQ(quick.Read(ec), "echo:still here");
}

TEST_F(WebServerTest, ConnectionsBeyondTheLimitAreRefused) {
    ServerOptions options;
    options.limits.maxConnections = 2;
    StartServer(options);
    TestClient a, b;
    ASSERT_FALSE(a.Open(m_server.Port(), "/ws?access_token=s3cret"));
    ASSERT_FALSE(b.Open(m_server.Port(), "/ws?access_token=s3cret"));
    ASSERT_TRUE(WaitUntil([&] { return m_server.Connections() == 2; }, 5s, "two connections counted"));
    TestClient c;
    // EXPECT_TRUE on the error code: the third connection fails because the count is already 2.
    EXPECT_TRUE(c.Open(m_server.Port(), "/ws?access_token=s3cret"));
    EXPECT_TRUE(m_log.Has("too many connections (2)"));
    // Closing one client frees a place; the wait for a count of 1 comes before the next attempt so
    // that d is not refused too.
    a.ws.close(websocket::close_code::normal);
    ASSERT_TRUE(WaitUntil([&] { return m_server.Connections() == 1; }, 5s, "one connection left"));
    TestClient d;
    EXPECT_FALSE(d.Open(m_server.Port(), "/ws?access_token=s3cret"));
}

TEST_F(WebServerTest, NoTokenOffLoopbackIsRefusedAndStopEndsOpenConnections) {
    Server other;
    ServerOptions everywhere;
    everywhere.host = "0.0.0.0";
    // The empty handlers are never used: Start refuses an all-interfaces host without a token
    // before serving.
    StartResult refused = other.Start(everywhere, {});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.reason.find("needs an access token"), std::string::npos);
    // A front end with its own login may listen off loopback, but never in the clear.
    everywhere.ownLogin = true;
    refused = other.Start(everywhere, {});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.reason.find("needs TLS"), std::string::npos);

    // With no token, StartServer leaves the token empty on loopback, which Start accepts, and
    // "/ws" needs no access_token.
    m_token = false;
    StartServer();
    TestClient client;
    ASSERT_FALSE(client.Open(m_server.Port(), "/ws"));
    ASSERT_TRUE(WaitUntil([&] { return OpenConnection(0) != nullptr; }, 5s, "connection open"));
    std::shared_ptr<WsConnection> kept = OpenConnection(0);
    // Stop closes the open connection, so the client's next read below ends with an error.
    m_server.Stop();
    // A handle kept by the front end outlives the server harmlessly.
    EXPECT_FALSE(kept->Send("after stop"));
    EXPECT_FALSE(kept->Open());
    beast::error_code ec;
    (void)client.Read(ec);
    EXPECT_TRUE(ec);
}

TEST_F(WebServerTest, PagesOfOtherSitesAndOtherHostNamesAreRefused) {
    ServerOptions options;
    options.refuseOtherSites = true;
    StartServer(options);
    const std::string port = std::to_string(m_server.Port());
    // Content-Length: 0 gives the POST cases an empty body.
    auto request = [&](const std::string& method, const std::string& host, const std::string& headers) {
        return RawExchange(m_server.Port(), method + " /x?access_token=s3cret HTTP/1.1\r\nHost: " + host +
                                                "\r\nConnection: close\r\nContent-Length: 0\r\n" + headers + "\r\n");
    };
    const std::string here = "127.0.0.1:" + port;
    struct Case {
        const char* name;
        std::string method, host, headers;
        int status;
    };
    // Loopback names, with or without a port, pass. Other names are refused, including one that
    // begins with a loopback address. Sec-Fetch-Site "none" and "same-origin" pass, while
    // "same-site", "cross-site", a foreign Origin and Origin "null" are refused.
    const Case cases[] = {
        {"a program", "GET", here, "", 200},
        {"localhost", "POST", "localhost:" + port, "", 200},
        {"IPv6 loopback", "GET", "[::1]:" + port, "", 200},
        {"loopback without port", "GET", "127.0.0.2", "", 200},
        {"own page", "POST", here, "Origin: http://" + here + "\r\nSec-Fetch-Site: same-origin\r\n", 200},
        {"typed address", "GET", here, "Sec-Fetch-Site: none\r\n", 200},
        {"rebound name", "GET", "rebind.attacker.test:" + port, "", 403},
        {"rebound name and origin", "POST", "rebind.attacker.test:" + port,
         "Origin: http://rebind.attacker.test:" + port + "\r\n", 403},
        {"name ending in loopback", "GET", "127.0.0.1.attacker.test", "", 403},
        {"other site's form", "POST", here, "Origin: http://evil.example\r\n", 403},
        {"other site's image", "GET", here, "Sec-Fetch-Site: cross-site\r\n", 403},
        {"sibling site", "GET", here, "Sec-Fetch-Site: same-site\r\n", 403},
        {"sandboxed page", "POST", here, "Origin: null\r\n", 403},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusOf(request(c.method, c.host, c.headers)), c.status) << c.name;
    // The refusal log quotes the Host header as it was sent, port included.
    EXPECT_TRUE(m_log.Has("Host rebind.attacker.test:" + port + " is not this machine"));
    EXPECT_TRUE(m_log.Has("a request from a page of another site"));
}

TEST_F(WebServerTest, IdleConnectionsMakeRoomAndSilentWebSocketsAreClosed) {
    ServerOptions options;
    options.limits.maxConnections = 3;
    options.limits.wsIdleSeconds = 1;
    StartServer(options);
    // Connections that never send a request hold no place a newcomer needs.
    net::io_context ioc;
    std::vector<tcp::socket> idle;
    // Six connections that never send anything, twice the limit of 3.
    for (int i = 0; i < 6; ++i) {
        idle.emplace_back(ioc);
        idle.back().connect({net::ip::make_address("127.0.0.1"), m_server.Port()});
    }
    // Waits until the server has either refused one of them or counted three, so the request below
    // meets a full server.
    ASSERT_TRUE(WaitUntil([&] { return m_log.Has("too many connections") || m_server.Connections() >= 3; }, 5s,
                          "the idle connections accepted"));
    // A real request is still answered while the idle connections were holding every place.
    EXPECT_EQ(StatusOf(RawExchange(m_server.Port(), Get("/x?access_token=s3cret"))), 200);
    // The count comes back to the limit.
    EXPECT_TRUE(WaitUntil([&] { return m_server.Connections() <= 3; }, 5s, "no more than the limit"));
    // A WebSocket that answers no ping is closed after its idle time; one whose client reads
    // (and so answers the pings) stays.
    TestClient silent, live;
    ASSERT_FALSE(silent.Open(m_server.Port(), "/ws?access_token=s3cret"));
    ASSERT_FALSE(live.Open(m_server.Port(), "/ws?access_token=s3cret"));
    std::atomic<bool> liveClosed{false};
    beast::flat_buffer buffer;
    // The server sends this client no message, so the handler runs only when the connection fails
    // or closes. While the read is pending, the stream answers the server's pings.
    live.ws.async_read(buffer, [&](beast::error_code, std::size_t) { liveClosed = true; });
    // 3.5 s is well past the idle time of 1 s, so a live connection the server wrongly judged idle
    // would be closed within it.
    std::thread reader([&] { live.ioc.run_for(3500ms); });
    EXPECT_TRUE(WaitUntil([&] { return m_closed.load() == 1; }, 5s, "the silent WebSocket closed"));
    reader.join();
    EXPECT_FALSE(liveClosed.load());
}

// Out of descriptors, the listener cannot take the connections waiting in its backlog: it
// pauses rather than failing again at once, and takes them when descriptors are free again.
TEST_F(WebServerTest, AcceptPausesWhileDescriptorsRunOut) {
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer probes memory through a pipe before it trusts a vtable; with no
    // descriptor left that probe fails and it reports a bad vptr that is not there. The plain
    // build runs this test.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    // StartServer runs first so that its raising of the limit happens before the limit is lowered
    // here.
    StartServer();  // raises the soft limit once; it is lowered below
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    std::size_t open = 0;
    // Counts the descriptors open now, including the one the iterator itself holds.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator();
         ++it)
        ++open;
    rlimit low = before;
    // Leaves about eight spare descriptors, which the client sockets below use up. The server's
    // accepts then fail with the connections left waiting in the backlog.
    low.rlim_cur = open + 8;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> clients;
    // Opens sockets until socket() fails for want of descriptors; the result of connect is not
    // needed, since each attempt either waits in the backlog or fails.
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_server.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        clients.push_back(fd);
    }
    ASSERT_TRUE(WaitUntil([&] { return m_log.Has("cannot accept a connection"); }, 5s, "the accept failing"));
    rusage start{}, end{};
    ::getrusage(RUSAGE_SELF, &start);
    std::this_thread::sleep_for(1s);
    ::getrusage(RUSAGE_SELF, &end);
    // Total CPU time of the process: user plus system, in microseconds.
    auto cpu = [](const rusage& u) {
        return std::chrono::microseconds(u.ru_utime.tv_sec * 1000000 + u.ru_utime.tv_usec +
                                         u.ru_stime.tv_sec * 1000000 + u.ru_stime.tv_usec);
    };
    // Descriptors are freed and the limit restored before the checks, so the paused listener can
    // take the queued connections and the request below.
    for (int fd : clients) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
    // Under 200 ms of CPU in one second of waiting shows the listener was paused, not retrying
    // accept in a loop.
    EXPECT_LT(cpu(end) - cpu(start), 200ms) << "the listener spun while out of descriptors";
    EXPECT_EQ(StatusOf(RawExchange(m_server.Port(), Get("/x?access_token=s3cret"))), 200);
}

// The header form accepts the whole 127/8 range, "localhost" in any case and a bracketed ::1, each
// with an optional numeric port. It refuses an empty or non-numeric port, trailing text, an
// unbracketed ::1, a trailing dot, hex and shortened dotted forms, and the empty string.
TEST(WebChecks, OnlyLoopbackNamesInHost) {
    struct Case {
        const char* host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:8730", true},
        {"LOCALHOST:1", true},
        {"[::1]:8730", true},
        {"[::1]", true},
        {"127.1.2.3:80", true},
        {"rebound.example", false},
        {"rebound.example:8730", false},
        {"127.0.0.1.example", false},
        {"127.0.0.256", false},
        {"128.0.0.1", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:80x", false},
        {"[::1", false},
        {"[::1]x", false},
        {"::1", false},
        {"", false},
        {"localhost.:80", false},
        {"0x7f.0.0.1", false},
        {"127.0.1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(LoopbackHostHeader(c.host), c.loopback) << c.host;
}

TEST(WebChecks, TokenFilesAreMadePrivateAndReadOnlyWhenPrivate) {
    // A per-process folder under gtest's temp dir, removed first so that the first call below must
    // create the file.
    std::string folder = ::testing::TempDir() + "lanxi-token-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/server.token";
    bool created = false;
    std::string error;
    std::optional<std::string> made = LoadOrCreateTokenFile(path, "the token", created, error);
    ASSERT_TRUE(made) << error;
    EXPECT_TRUE(created);
    // A newly made token has at least 32 characters.
    EXPECT_GE(made->size(), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The second call reads the existing file: `created` turns false and the token is the same.
    std::optional<std::string> again = LoadOrCreateTokenFile(path, "the token", created, error);
    EXPECT_FALSE(created);
    EXPECT_EQ(again, made);
    ::chmod(path.c_str(), 0640);
    EXPECT_FALSE(LoadOrCreateTokenFile(path, "the token", created, error));
    EXPECT_NE(error.find("chmod 600 " + path), std::string::npos) << error;
    std::filesystem::remove_all(folder);
}

TEST(WebChecks, TokensLoopbackAndOrigins) {
    Request request;
    // An empty expected token matches a request that carries none; a required token does not.
    EXPECT_TRUE(TokenMatches(request, ""));
    EXPECT_FALSE(TokenMatches(request, "t"));
    // Header keys are set in lowercase here. Both the "Bearer" and the "Token" schemes are
    // accepted, and an exact match is needed ("tt" fails).
    request.headers["authorization"] = "Bearer t";
    EXPECT_TRUE(TokenMatches(request, "t"));
    EXPECT_FALSE(TokenMatches(request, "tt"));
    request.headers["authorization"] = "Token t";
    EXPECT_TRUE(TokenMatches(request, "t"));
    request.headers.clear();
    request.query["access_token"] = "t";
    EXPECT_TRUE(TokenMatches(request, "t"));

    // Unlike LoopbackHostHeader, IsLoopbackHost accepts both an unbracketed and a bracketed ::1.
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "[::1]"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"0.0.0.0", "10.0.0.1", "127.0.0", "127.0.0.1.evil", "::", "example.com"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;

    struct OriginCase {
        const char* host;
        const char* origin;  // nullptr: none sent
        bool allowed;
    };
    const OriginCase origins[] = {
        {"127.0.0.1:5700", nullptr, true},
        {"127.0.0.1:5700", "http://127.0.0.1:5700", true},
        {"LOCALHOST:5700", "http://localhost:5700", true},
        {"example.org:443", "https://example.org", true},
        {"127.0.0.1:5700", "http://127.0.0.1:5701", false},
        {"127.0.0.1:5700", "http://evil.example", false},
        {"127.0.0.1", "https://127.0.0.1", false},
        {"127.0.0.1:5700", "null", false},
    };
    for (const OriginCase& c : origins) {
        Request r;
        r.headers["host"] = c.host;
        if (c.origin) r.headers["origin"] = c.origin;
        EXPECT_EQ(OriginAllowed(r), c.allowed) << c.host << " " << (c.origin ? c.origin : "-");
    }
}

TEST(WebChecks, Addresses) {
    Url url;
    std::string reason;
    // The query stays in the target.
    ASSERT_TRUE(ParseUrl("ws://127.0.0.1:8080/onebot/v11/ws?x=1", url, reason));
    EXPECT_EQ(url.scheme, "ws");
    EXPECT_EQ(url.host, "127.0.0.1");
    EXPECT_EQ(url.port, 8080);
    EXPECT_EQ(url.target, "/onebot/v11/ws?x=1");
    // The scheme is read without regard to case, the brackets are removed from an IPv6 host, the
    // port defaults to 80 for http, and the target defaults to "/".
    ASSERT_TRUE(ParseUrl("HTTP://[::1]", url, reason));
    EXPECT_EQ(url.host, "::1");
    EXPECT_EQ(url.port, 80);
    EXPECT_EQ(url.target, "/");
    // Refused: a missing scheme, an empty host, a port over 65535, user information, and a
    // non-numeric port.
    for (const char* bad : {"127.0.0.1:80", "http://:80/", "http://h:99999/", "http://u:p@h/", "http://h:x/"})
        EXPECT_FALSE(ParseUrl(bad, url, reason)) << bad;
}

TEST_F(WebServerTest, TheReverseClientSendsItsHeadersAndConnectsAgainAfterADrop) {
    m_token = false;
    std::mutex seenMutex;
    std::vector<Request> upgrades;
    Handlers handlers;
    handlers.acceptUpgrade = [&](const Request& request) {
        std::lock_guard lock(seenMutex);
        upgrades.push_back(request);
        return std::string();
    };
    std::atomic<int> opened{0};
    handlers.onOpen = [&](const std::shared_ptr<WsConnection>& connection) {
        ++opened;
        connection->Send("hello client");
    };
    Server server;
    // This test's own server, started with default options and so without a token.
    ASSERT_TRUE(server.Start({}, handlers).ok);

    WsClient client;
    ClientOptions options;
    options.url = "ws://127.0.0.1:" + std::to_string(server.Port()) + "/reverse";
    // Sent as headers of the upgrade request; the server looks them up by lowercase name below.
    options.headers = {{"X-Self-ID", "10001"}, {"X-Client-Role", "Universal"}};
    // The delay before each new attempt after a drop, quoted in the log as "trying again in 100
    // ms".
    options.reconnectMs = 100;
    std::mutex clientMutex;
    std::vector<std::string> received;
    std::shared_ptr<WsConnection> clientSide;
    Handlers clientHandlers;
    clientHandlers.onOpen = [&](const std::shared_ptr<WsConnection>& connection) {
        std::lock_guard lock(clientMutex);
        clientSide = connection;
    };
    clientHandlers.onMessage = [&](const std::shared_ptr<WsConnection>&, std::string text) {
        std::lock_guard lock(clientMutex);
        received.push_back(std::move(text));
    };
    ASSERT_TRUE(client.Start(options, clientHandlers).ok);
    ASSERT_TRUE(WaitUntil([&] { return opened.load() == 1; }, 5s, "the client connected"));
    {
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(upgrades[0].path, "/reverse");
        EXPECT_EQ(upgrades[0].Header("x-self-id"), "10001");
        EXPECT_EQ(upgrades[0].Header("x-client-role"), "Universal");
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(clientMutex);
            return received.size() == 1;
        },
        5s, "a frame"));
    // The server goes away and comes back on the same port: the client finds it again.
    std::uint16_t port = server.Port();
    server.Stop();
    ServerOptions same;
    same.port = port;
    // Reusing the saved port lets the client's fixed address reach the new server.
    ASSERT_TRUE(server.Start(same, handlers).ok);
    ASSERT_TRUE(WaitUntil([&] { return opened.load() == 2; }, 5s, "the client connected again"));
    EXPECT_TRUE(m_log.Has("trying again in 100 ms"));
    // `client` is declared after `server`, so it is destroyed first; stopping it here ends its
    // reconnect attempts before the checks finish.
    client.Stop();
}

TEST_F(WebServerTest, PostJsonCarriesHeadersAndReportsFailures) {
    m_token = false;
    StartServer();
    PostResult result = PostJson("http://127.0.0.1:" + std::to_string(m_server.Port()) + "/event", {{"X-Self-ID", "1"}},
                                 "{\"a\":1}", 5000);
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.status, 200);
    // The fixture's onHttp echo: method, path, then the JSON body.
    EXPECT_EQ(result.body, "POST /event {\"a\":1}");

    // A closed port, a listener that never answers, an address of the wrong kind.
    net::io_context ioc;
    // Bound to port 0 for a free port; it listens but never accepts. The kernel completes the
    // connection, so the POST waits out its 300 ms and reports "no answer".
    tcp::acceptor silent(ioc, {net::ip::make_address("127.0.0.1"), 0});
    PostResult quiet =
        PostJson("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/", {}, "{}", 300);
    EXPECT_FALSE(quiet.ok);
    EXPECT_EQ(quiet.reason.rfind("no answer", 0), 0u) << quiet.reason;
    // Only the failure is checked for an https address.
    EXPECT_FALSE(PostJson("https://127.0.0.1/", {}, "{}", 300).ok);
}

}  // namespace
}  // namespace lanxi::web
