/*
 * Minimal loopback HTTP server for tests. The constructor binds an ephemeral port and starts an
 * accept thread, which gives each connection its own thread running Serve. Serve reads one request
 * whose length comes from Content-Length, records it, passes it to the handler and writes the
 * reply. A stop pipe that is written once and never drained stays readable, so one write in the
 * destructor wakes the accept loop, every reader and every connection held without an answer.
 */
#include "support/raw_http_server.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lanxi::test {

namespace {

// Compares ASCII case-insensitively, as header names require.
bool SameNameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Skips the request line and splits the following lines up to the blank line into name/value
// pairs, trimming spaces around values and dropping lines without a colon. Without a blank line,
// end is npos and every line is read.
std::vector<std::pair<std::string, std::string>> HeaderLines(const std::string& raw) {
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t end = raw.find("\r\n\r\n");
    std::size_t pos = raw.find("\r\n");
    while (pos != std::string::npos && pos < end) {
        pos += 2;
        std::size_t next = raw.find("\r\n", pos);
        std::string line = raw.substr(pos, next - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            while (!value.empty() && value.back() == ' ') value.pop_back();
            headers.emplace_back(line.substr(0, colon), value);
        }
        pos = next;
    }
    return headers;
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Returns the first matching header, or "" when absent.
std::string RawHttpRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : HeaderLines(raw))
        if (SameNameNoCase(key, name)) return value;
    return {};
}

// Counts duplicates too, so a test can check that a header was sent once.
int RawHttpRequest::HeaderCount(const std::string& name) const {
    int count = 0;
    for (const auto& header : HeaderLines(raw)) count += SameNameNoCase(header.first, name);
    return count;
}

RawHttpServer::RawHttpServer(Handler handler) : m_handler(std::move(handler)) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0 || ::pipe2(m_stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reports.
    addr.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 128) != 0)
        throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last, after m_port is set and the socket is listening.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
    char byte = 0;
    [[maybe_unused]] ssize_t n = ::write(m_stopPipe[1], &byte, 1);  // wakes every waiting thread
    m_acceptThread.join();
    // Connections are swapped out under the lock and joined outside it, because Serve threads take
    // m_mutex to record requests and would block otherwise.
    std::vector<Connection> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    // Every connection thread returns here because the stop pipe stays readable.
    for (auto& c : connections) c.thread.join();
    ::close(m_listenFd);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

std::string RawHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<RawHttpRequest> RawHttpServer::Requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool RawHttpServer::WaitForRequests(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= count; });
}

// headerLines must end each line with CRLF; the empty line before the body is added here. Any
// status other than 200 gets the reason text "Status".
std::string RawHttpServer::Answer(int status, const std::string& body, const std::string& headerLines) {
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + headerLines + "\r\n" + body;
}

void RawHttpServer::AcceptLoop() {
    while (true) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // A readable stop pipe ends the loop even when a connection is also pending.
        if (fds[1].revents) return;
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(m_mutex);
        // Joins and drops finished connection threads on each new connection, so the list does not
        // grow unbounded.
        std::erase_if(m_connections, [](Connection& c) {
            if (!c.finished->load()) return false;
            c.thread.join();
            return true;
        });
        // Shared so the thread can set its own flag after Serve returns.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        m_connections.push_back({std::thread([this, fd, finished] {
                                     Serve(fd);
                                     *finished = true;
                                 }),
                                 finished});
    }
}

void RawHttpServer::Serve(int fd) {
    std::string raw;
    char buffer[8192];
    // Stays npos until the head is complete, so the loop keeps reading until then.
    std::size_t wanted = std::string::npos;  // total bytes of the request once the head is known
    bool stopped = false;
    while (raw.size() < wanted) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) {
            stopped = true;
            break;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Peer closed or error: the loop ends and the incomplete request is dropped below.
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
        std::size_t headEnd = raw.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos) {
            RawHttpRequest head{raw.substr(0, headEnd + 4), {}, {}, {}};
            std::string length = head.Header("Content-Length");
            // E.g. "\r\n\r\n" found at index 96 with Content-Length 12 gives 96 + 4 + 12 = 112
            // bytes. A non-numeric length makes stoul throw.
            wanted = headEnd + 4 + (length.empty() ? 0 : std::stoul(length));
        }
    }
    // A stop, an early close or an incomplete request closes the connection unanswered and records
    // nothing.
    if (stopped || wanted == std::string::npos || raw.size() < wanted) {
        ::close(fd);
        return;
    }
    RawHttpRequest request;
    request.raw = raw;
    std::size_t headEnd = raw.find("\r\n\r\n");
    request.body = raw.substr(headEnd + 4);
    std::string firstLine = raw.substr(0, raw.find("\r\n"));
    // The target lies between the first and last space of the request line.
    std::size_t space1 = firstLine.find(' '), space2 = firstLine.rfind(' ');
    request.method = firstLine.substr(0, space1);
    request.target = firstLine.substr(space1 + 1, space2 - space1 - 1);
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    // The request is recorded and announced before the handler runs, so waiters see it even if the
    // handler holds the reply.
    m_arrived.notify_all();
    // The handler runs without m_mutex, so slow handlers do not block other connections.
    std::optional<std::string> answer = m_handler(request);
    if (answer) {
        WriteAll(fd, *answer);
    } else {
        // A nullopt answer keeps the connection open with no reply until the server stops; poll is
        // retried on errors such as EINTR.
        pollfd stop{m_stopPipe[0], POLLIN, 0};
        while (::poll(&stop, 1, -1) < 0) {
        }
    }
    ::close(fd);
}

}  // namespace lanxi::test
