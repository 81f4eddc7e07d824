#pragma once
// A minimal HTTP/1.1 server for tests on 127.0.0.1 and an ephemeral port. It keeps the exact
// bytes of every request it receives and answers each with what the handler returns, then
// closes the connection. A handler returning std::nullopt leaves the client waiting: the
// connection is held open, unanswered, until the server is destroyed.
//
//   RawHttpServer server([](const RawHttpRequest& r) { return RawHttpServer::Answer(200, "hi"); });
//   Exchange(record with Url "http://127.0.0.1:" + std::to_string(server.Port()) + "/x");
//   server.Requests()[0].raw  // "GET /x HTTP/1.1\r\nHost: ..."

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lanxi::test {

struct RawHttpRequest {
    std::string raw;     // request line, header lines and body, exactly as received
    std::string method;  // "GET"
    std::string target;  // "/path?query"
    std::string body;
    // Value of the first header named `name` (case-insensitive), trimmed; "" when absent.
    std::string Header(const std::string& name) const;
    // Number of header lines named `name` (case-insensitive).
    int HeaderCount(const std::string& name) const;
};

class RawHttpServer {
public:
    using Handler = std::function<std::optional<std::string>(const RawHttpRequest&)>;

    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT" + path.
    std::string Url(const std::string& path) const;
    // Every request received so far, in arrival order.
    std::vector<RawHttpRequest> Requests() const;
    // Waits up to `timeoutMs` until `count` requests have arrived.
    bool WaitForRequests(std::size_t count, int timeoutMs) const;

    // A whole answer: status line, "Content-Length", "Connection: close", `headerLines` (each
    // ending in CR LF), the blank line and `body`.
    static std::string Answer(int status, const std::string& body, const std::string& headerLines = "");

private:
    void AcceptLoop();
    void Serve(int fd);

    Handler m_handler;
    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    int m_port = 0;
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<RawHttpRequest> m_requests;
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Connection> m_connections;  // finished ones are joined as new ones arrive
};

}  // namespace lanxi::test
