// The server layer on Boost.Beast: the accept loop, HTTP sessions, WebSocket sessions (server
// and client side share one), the reverse client and the blocking POST. Every connection of a
// Server or WsClient lives on that object's one io_context thread; other threads reach a
// connection only through its handle, which posts to that thread.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "foundation/log.h"
#include "web/client.h"
#include "web/server.h"

namespace lanxi::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

namespace {

// A peer's text in a log line stays short; the log itself makes it visible.
std::string Clip(std::string_view text, std::size_t most = 120) {
    if (text.size() <= most) return std::string(text);
    return std::string(text.substr(0, most)) + "...";
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The target is split at its first '?'. Each '&'-separated pair is decoded, a key with no '=' gets
// an empty value, and pairs with an empty key are dropped. Header names are lower-cased so that
// look-ups can use lower-case names, and a repeated header keeps its last value.
Request RequestOf(const http::request<http::string_body>& message, const std::string& remote) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    std::string_view target(message.target().data(), message.target().size());
    auto question = target.find('?');
    request.path = PercentDecode(target.substr(0, question), false);
    if (question != std::string_view::npos) {
        std::string_view query = target.substr(question + 1);
        while (!query.empty()) {
            auto amp = query.find('&');
            std::string_view pair = query.substr(0, amp);
            auto eq = pair.find('=');
            std::string key = PercentDecode(pair.substr(0, eq), true);
            std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
            if (!key.empty()) request.query.emplace(std::move(key), std::move(value));
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }
    for (const auto& field : message) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        request.headers[name] = std::string(field.value());
    }
    request.body = message.body();
    request.remote = remote;
    return request;
}

// What every connection of one Server or WsClient shares: the options, the handlers, the
// count of connections and the gate through which other threads post to the loop.
struct Loop {
    // The gate is shared by the Loop, every Handle and every pending HTTP answer. Posting happens
    // only under its mutex and only while ioc is set, so once Stop clears it nothing more is
    // posted to the loop.
    struct Gate {
        std::mutex mutex;
        net::io_context* ioc = nullptr;  // null once the loop is stopping
    };
    Limits limits;
    std::string area;
    Handlers handlers;
    bool loopbackServer = false;    // bound to loopback: only a loopback Host is served
    bool refuseOtherSites = false;  // see ServerOptions
    // The counters are atomic because Connections() reads them from other threads, and Handles
    // take ids from nextId.
    std::atomic<std::size_t> connections{0};
    // HTTP sessions and WebSocket handles draw from this one sequence, so a smaller id means an
    // older connection.
    std::atomic<std::uint64_t> nextId{1};
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // On the loop's thread: the connections per address off this machine, and those that
    // have not yet passed the checks, oldest first (by id), with what closes each.
    std::map<std::string, std::size_t> perPeer;
    // An id in this map belongs to an HTTP session that has not yet passed the Host, site and
    // token checks. The function closes it through a weak pointer.
    std::map<std::uint64_t, std::function<void()>> unproven;

    void Refuse(const std::string& who, const std::string& reason) const {
        LogWarning(area, "refused " + who + ": " + reason);
    }
    // Makes room for one more by closing the oldest connection not yet proven; false when
    // every connection has passed the checks.
    bool DropOldestUnproven() {
        // The map's first entry has the smallest id, which is the oldest connection. It is removed
        // before its function runs, so the same connection cannot be chosen twice.
        if (unproven.empty()) return false;
        std::function<void()> close = std::move(unproven.begin()->second);
        unproven.erase(unproven.begin());
        close();
        return true;
    }
};

// One live connection, for the counts. `address` is "" for a peer on this machine (and on
// the client side), which the per-address count leaves out.
class Counted {
public:
    // perPeer is a plain map with no lock; it relies on every Counted being made and destroyed on
    // the loop's one thread.
    Counted(Loop& loop, std::string address) : m_loop(loop), m_address(std::move(address)) {
        m_loop.connections.fetch_add(1);
        if (!m_address.empty()) ++m_loop.perPeer[m_address];
    }
    ~Counted() {
        m_loop.connections.fetch_sub(1);
        if (m_address.empty()) return;
        auto it = m_loop.perPeer.find(m_address);
        // An address is erased when its count reaches zero, so the map does not keep every peer
        // ever seen.
        if (it != m_loop.perPeer.end() && --it->second == 0) m_loop.perPeer.erase(it);
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

private:
    Loop& m_loop;
    std::string m_address;
};

class WsSessionBase {
public:
    virtual ~WsSessionBase() = default;
    virtual void Queue(std::string text) = 0;
    virtual void CloseNow() = 0;
};

// What a front end holds of a WebSocket. The queue's size is kept here, so a sender learns
// of an overflow at once, without waiting for the loop's thread.
class Handle final : public WsConnection {
public:
    Handle(std::shared_ptr<Loop::Gate> gate, std::uint64_t id, std::string path, std::string peer, const Limits& limits,
           std::string area)
        : m_gate(std::move(gate)),
          m_id(id),
          m_path(std::move(path)),
          m_peer(std::move(peer)),
          m_limits(limits),
          m_area(std::move(area)) {}

    // The counters are raised first and lowered again on overflow, so senders on different threads
    // see each other's reservations. Example: with maxQueuedFrames 3 and three frames queued, a
    // fourth call sees 4 and is refused. An overflow closes the connection, and the exchange lets
    // only the first failing sender log it.
    bool Send(std::string text) override {
        if (!m_open.load(std::memory_order_acquire)) return false;
        std::size_t size = text.size();
        std::size_t frames = m_frames.fetch_add(1) + 1;
        std::size_t bytes = m_bytes.fetch_add(size) + size;
        if (frames > m_limits.maxQueuedFrames || bytes > m_limits.maxQueuedBytes) {
            m_frames.fetch_sub(1);
            m_bytes.fetch_sub(size);
            if (m_open.exchange(false))
                LogWarning(m_area, "disconnected " + m_peer + ": it read too slowly and its send queue overflowed (" +
                                       std::to_string(frames) + " frames, " + std::to_string(bytes) + " bytes)");
            // The close is posted even when the handle was already closed, since nothing here
            // knows whether the session has closed its socket.
            Post([](WsSessionBase& session) { session.CloseNow(); });
            return false;
        }
        // A failed post means the loop has stopped: the reservation is undone and the handle is
        // marked closed.
        if (Post([text = std::move(text)](WsSessionBase& session) mutable { session.Queue(std::move(text)); }))
            return true;
        m_frames.fetch_sub(1);
        m_bytes.fetch_sub(size);
        m_open.store(false, std::memory_order_release);
        return false;
    }
    void Close() override {
        m_open.store(false, std::memory_order_release);
        Post([](WsSessionBase& session) { session.CloseNow(); });
    }
    bool Open() const override { return m_open.load(std::memory_order_acquire); }
    const std::string& Path() const override { return m_path; }
    std::uint64_t Id() const override { return m_id; }

    // The handle holds the session weakly, so a front end that keeps a handle does not keep the
    // connection alive.
    void Attach(std::weak_ptr<WsSessionBase> session) { m_session = std::move(session); }
    void MarkClosed() { m_open.store(false, std::memory_order_release); }
    // The session calls this once per finished write, whether it succeeded or failed, so the
    // counts follow what is still queued.
    void Written(std::size_t size) {
        m_frames.fetch_sub(1);
        m_bytes.fetch_sub(size);
    }
    const std::string& Peer() const { return m_peer; }

private:
    // False once the loop has stopped.
    template <typename F>
    bool Post(F&& f) {
        // The lock is held across the post, so Stop cannot clear ioc between the check and
        // net::post. The posted work holds only a weak pointer, and a session already gone ignores
        // it.
        std::lock_guard lock(m_gate->mutex);
        if (!m_gate->ioc) return false;
        net::post(*m_gate->ioc, [weak = m_session, f = std::forward<F>(f)]() mutable {
            if (auto session = weak.lock()) f(*session);
        });
        return true;
    }

    std::shared_ptr<Loop::Gate> m_gate;
    std::weak_ptr<WsSessionBase> m_session;
    const std::uint64_t m_id;
    const std::string m_path, m_peer;
    const Limits m_limits;
    const std::string m_area;
    std::atomic<bool> m_open{true};
    std::atomic<std::size_t> m_frames{0}, m_bytes{0};
};

// The lowest layer of either kind of stream.
template <typename Stream>
beast::tcp_stream& Tcp(Stream& stream) {
    return beast::get_lowest_layer(stream);
}

template <typename Stream>
class WsSession final : public WsSessionBase, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Loop& loop, Stream&& stream, std::string path, std::string peer, std::string address = {})
        : m_loop(loop), m_counted(loop, std::move(address)), m_ws(std::move(stream)) {
        // The handle is made here but attached in Prepare, because shared_from_this cannot be used
        // inside a constructor.
        m_handle = std::make_shared<Handle>(loop.gate, loop.nextId.fetch_add(1), std::move(path), std::move(peer),
                                            loop.limits, loop.area);
    }

    // Server side: answers the upgrade request.
    void Accept(http::request<http::string_body> request) {
        Prepare(beast::role_type::server);
        m_ws.async_accept(request, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) {
                self->m_loop.Refuse(self->m_handle->Peer(), "WebSocket handshake failed: " + ec.message());
                // onOpen never ran for this connection, so onClose is not called either; the
                // handle is only marked closed.
                self->m_handle->MarkClosed();
                return;
            }
            self->Begin();
        });
    }

    // Client side, after the handshake.
    websocket::stream<Stream>& Socket() { return m_ws; }
    void Prepare(beast::role_type role) {
        m_handle->Attach(this->shared_from_this());
        // The tcp_stream's own deadline, set for HTTP reads, would otherwise cut off a WebSocket
        // that is merely quiet.
        Tcp(m_ws).expires_never();  // the WebSocket keeps its own timers
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = std::chrono::seconds(m_loop.limits.requestSeconds);
        // A peer that stops reading (or is gone) would hold its descriptor for ever: it is
        // pinged at half the idle time and closed when not even a pong comes back.
        timeout.idle_timeout = std::chrono::seconds(m_loop.limits.wsIdleSeconds);
        timeout.keep_alive_pings = true;
        m_ws.set_option(timeout);
        // A larger message fails the read with message_too_big, which OnRead logs before
        // finishing.
        m_ws.read_message_max(m_loop.limits.maxFrameBytes);
        (void)role;
    }
    void Begin() {
        // onOpen runs before the first read is started, so the handler has the handle before any
        // message for it arrives.
        if (m_loop.handlers.onOpen) m_loop.handlers.onOpen(m_handle);
        Read();
    }

    void Queue(std::string text) override {
        if (m_closed) return;
        m_out.push_back(std::move(text));
        // Only a frame put into an empty queue starts a write. Later frames wait for the
        // completion handler, since a WebSocket stream allows one write in flight at a time.
        if (m_out.size() == 1) Write();
    }
    void CloseNow() override {
        if (m_closed) return;
        beast::error_code ignored;
        // Shutting down and cancelling makes the pending read fail, and OnRead then runs Finish,
        // which reports the close. m_closed is left for Finish to set.
        Tcp(m_ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        Tcp(m_ws).cancel();
    }

private:
    void Read() {
        m_ws.async_read(m_in,
                        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }
    void OnRead(beast::error_code ec) {
        if (ec) {
            if (ec == websocket::error::message_too_big)
                m_loop.Refuse(m_handle->Peer(),
                              "a frame over " + std::to_string(m_loop.limits.maxFrameBytes) + " bytes");
            Finish();
            return;
        }
        // The buffer holds exactly one complete message. It is consumed so the next read starts
        // empty.
        std::string text = beast::buffers_to_string(m_in.data());
        m_in.consume(m_in.size());
        // Messages still arrive after the handle was closed, for instance after an overflow; they
        // are dropped while reading goes on until the socket ends.
        if (m_handle->Open() && m_loop.handlers.onMessage) m_loop.handlers.onMessage(m_handle, std::move(text));
        Read();
    }
    void Write() {
        m_ws.text(true);
        m_ws.async_write(net::buffer(m_out.front()),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             // The count is released and the frame popped before the error test,
                             // so both happen for a failed write too.
                             self->m_handle->Written(self->m_out.front().size());
                             self->m_out.pop_front();
                             if (ec) {
                                 self->CloseNow();
                                 return;
                             }
                             if (!self->m_out.empty()) self->Write();
                         });
    }
    void Finish() {
        if (m_closed) return;
        // Finish runs once: the handle is marked closed before onClose, so the handler sees Open()
        // as false, and only then is the socket closed.
        m_closed = true;
        m_handle->MarkClosed();
        if (m_loop.handlers.onClose) m_loop.handlers.onClose(m_handle);
        beast::error_code ignored;
        Tcp(m_ws).socket().close(ignored);
    }

    Loop& m_loop;
    Counted m_counted;
    websocket::stream<Stream> m_ws;
    beast::flat_buffer m_in;
    std::deque<std::string> m_out;
    std::shared_ptr<Handle> m_handle;
    bool m_closed = false;
};

template <typename Stream>
class HttpSession final : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(Loop& loop, const std::string& token, Stream&& stream, std::string remote, std::string address)
        : m_loop(loop),
          m_token(token),
          m_counted(loop, address),
          m_stream(std::move(stream)),
          m_remote(std::move(remote)),
          m_address(std::move(address)),
          m_id(loop.nextId.fetch_add(1)) {}
    // Erasing here keeps the map from holding entries of sessions that have ended.
    ~HttpSession() { m_loop.unproven.erase(m_id); }

    void Run() {
        std::weak_ptr<HttpSession> weak = this->shared_from_this();
        // The entry holds the session weakly, so being listed does not keep a connection alive.
        m_loop.unproven.emplace(m_id, [weak] {
            if (auto self = weak.lock()) self->Close();
        });
        if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
            Tcp(m_stream).expires_after(std::chrono::seconds(m_loop.limits.requestSeconds));
            // The handshake runs under the requestSeconds deadline. On failure nothing holds the
            // session any longer, and it is destroyed along with its socket.
            m_stream.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (ec) {
                    self->m_loop.Refuse(self->m_remote, "TLS handshake failed: " + ec.message());
                    return;
                }
                self->Read();
            });
        } else {
            Read();
        }
    }

private:
    void Read() {
        // A request_parser serves one message, so each request on a kept-alive connection gets a
        // new parser with the limits set again.
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_loop.limits.maxHeaderBytes));
        m_parser->body_limit(m_loop.limits.maxBodyBytes);
        Tcp(m_stream).expires_after(std::chrono::seconds(m_loop.limits.requestSeconds));
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        // A peer that closes between requests is not logged.
        if (ec == http::error::end_of_stream || ec == net::error::eof) return Close();
        if (ec == http::error::body_limit)
            return Refuse(413, "request body over " + std::to_string(m_loop.limits.maxBodyBytes) + " bytes");
        if (ec == http::error::header_limit)
            return Refuse(431, "request header over " + std::to_string(m_loop.limits.maxHeaderBytes) + " bytes");
        if (ec == beast::error::timeout) {
            // An idle kept-alive connection is no refusal; one cut off mid-request is.
            if (m_buffer.size() > 0) m_loop.Refuse(m_remote, "the request did not arrive in time");
            return Close();
        }
        // Any other HTTP parse error is answered with 400; errors of other kinds, such as a reset,
        // close without an answer.
        if (ec && ec.category() == http::make_error_code(http::error::bad_target).category())
            return Refuse(400, "malformed request: " + ec.message());
        if (ec) return Close();

        http::request<http::string_body> message = m_parser->release();
        Request request = RequestOf(message, m_remote);
        // secure gives OriginAllowed the default port of this connection, 443 under TLS and 80
        // otherwise.
        request.secure = std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>;
        m_keepAlive = message.keep_alive();
        m_version = message.version();
        // The checks run in order Host, site, token, and only then the upgrade or HTTP handling;
        // each refusal answers with keep-alive turned off.
        if (m_loop.loopbackServer && !HostIsLoopback(request))
            return Refuse(403, "Host " + Clip(request.Header("host"), 60) + " is not this machine",
                          request.method + " " + Clip(request.path));
        if (m_loop.refuseOtherSites && FromOtherSite(request))
            return Refuse(403,
                          "a request from a page of another site (Origin " + Clip(request.Header("origin"), 60) +
                              ", Sec-Fetch-Site " + Clip(request.Header("sec-fetch-site"), 20) + ")",
                          request.method + " " + Clip(request.path));
        if (!TokenMatches(request, m_token)) {
            // A token counts as given when either the Authorization header is non-empty or an
            // access_token query value exists.
            bool given = !request.Header("authorization").empty() || request.query.count("access_token");
            // 401: no token was given; 403: a wrong one.
            return Refuse(given ? 403 : 401, given ? "wrong access token" : "no access token",
                          request.method + " " + Clip(request.path));
        }
        if (websocket::is_upgrade(message)) {
            // An upgrade needs a matching Origin even when refuseOtherSites is off.
            if (!OriginAllowed(request))
                return Refuse(
                    403, "WebSocket upgrade from a page of another origin (" + Clip(request.Header("origin")) + ")",
                    Clip(request.path));
            // acceptUpgrade returns an empty text to accept, or a reason that is sent back with
            // 404; with no such handler every upgrade is refused.
            std::string reason = m_loop.handlers.acceptUpgrade ? m_loop.handlers.acceptUpgrade(request)
                                                               : std::string("no WebSocket here");
            if (!reason.empty()) return Refuse(404, reason, Clip(request.path));
            // A connection past all checks is proven and is never dropped to make room for others.
            m_loop.unproven.erase(m_id);
            // The deadline is cleared before the stream is moved, so the WebSocket's own timers
            // take over.
            Tcp(m_stream).expires_never();
            auto session =
                std::make_shared<WsSession<Stream>>(m_loop, std::move(m_stream), request.path, m_remote, m_address);
            session->Accept(std::move(message));
            return;
        }
        if (!m_loop.handlers.onHttp) return Refuse(404, "no HTTP here", Clip(request.path));
        m_loop.unproven.erase(m_id);
        // The handler answers from any thread; the answer comes back to this loop through the
        // gate, and is dropped if the loop has stopped meanwhile.
        std::weak_ptr<HttpSession> weak = this->shared_from_this();
        std::shared_ptr<Loop::Gate> gate = m_loop.gate;
        auto answered = std::make_shared<std::atomic<bool>>(false);
        m_loop.handlers.onHttp(request, [weak, gate, answered](Response response) {
            // A responder called more than once sends only its first answer.
            if (answered->exchange(true)) return;
            std::lock_guard lock(gate->mutex);
            // With the loop stopped, the answer is dropped.
            if (!gate->ioc) return;
            net::post(*gate->ioc, [weak, response = std::move(response)]() mutable {
                if (auto self = weak.lock()) self->Write(std::move(response));
            });
        });
        // The weak pointer above does not keep the session: the wait for the answer does.
        m_answerTimer.expires_after(std::chrono::seconds(m_loop.limits.answerSeconds));
        // Write cancels the timer, and the handler then sees an error and does nothing. The
        // captured pointer keeps the session alive until the answer or the time-out.
        m_answerTimer.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (ec) return;  // answered
            self->m_loop.Refuse(self->m_remote,
                                "no answer within " + std::to_string(self->m_loop.limits.answerSeconds) + " s");
            self->Close();
        });
    }

    void Refuse(int status, const std::string& reason, const std::string& what = {}) {
        m_loop.Refuse(m_remote + (what.empty() ? "" : " " + what), reason);
        Response response;
        response.status = status;
        response.contentType = "text/plain; charset=utf-8";
        response.body = reason + "\n";
        // Keep-alive is turned off, so the connection is closed once the refusal is written.
        m_keepAlive = false;
        Write(std::move(response));
    }

    void Write(Response response) {
        m_answerTimer.cancel();
        // The message lives in a shared_ptr held by the completion handler, since async_write
        // needs it until it is done.
        auto message = std::make_shared<http::response<http::string_body>>();
        message->version(m_version);
        message->result(static_cast<unsigned>(response.status));
        message->set(http::field::server, "lanxi");
        message->set(http::field::content_type, response.contentType);
        // Header fields from the response are set after the defaults, so they replace Server and
        // Content-Type if they name them.
        for (auto& [name, value] : response.headers) message->set(name, value);
        message->body() = std::move(response.body);
        message->keep_alive(m_keepAlive);
        message->prepare_payload();
        Tcp(m_stream).expires_after(std::chrono::seconds(m_loop.limits.requestSeconds));
        http::async_write(m_stream, *message,
                          [self = this->shared_from_this(), message](beast::error_code ec, std::size_t) {
                              // With keep-alive the same connection reads its next request;
                              // otherwise, or after an error, it is closed.
                              if (ec || !self->m_keepAlive) return self->Close();
                              self->Read();
                          });
    }

    void Close() {
        beast::error_code ignored;
        // Shutting down the sending side before closing lets the peer see the end of the answer;
        // closing makes any pending operations finish with an error.
        Tcp(m_stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
        Tcp(m_stream).close();
    }

    Loop& m_loop;
    const std::string& m_token;
    Counted m_counted;
    Stream m_stream;
    // The timer is declared after m_stream, since members are built in order and it needs the
    // stream's executor.
    net::steady_timer m_answerTimer{Tcp(m_stream).get_executor()};
    std::string m_remote;
    std::string m_address;  // "" on this machine
    const std::uint64_t m_id;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    bool m_keepAlive = false;
    // 11 means HTTP/1.1; it applies to answers sent before any request was parsed, such as a 413
    // for the first request.
    unsigned m_version = 11;
};

std::string PeerOf(const tcp::socket& socket) {
    beast::error_code ec;
    tcp::endpoint endpoint = socket.remote_endpoint(ec);
    // A socket whose endpoint cannot be read is logged as 'a peer'.
    if (ec) return "a peer";
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

// The peer's address for the per-address count; "" for this machine.
std::string AddressOf(const tcp::socket& socket) {
    beast::error_code ec;
    tcp::endpoint endpoint = socket.remote_endpoint(ec);
    if (ec || endpoint.address().is_loopback()) return {};
    if (endpoint.address().is_v6() && endpoint.address().to_v6().is_v4_mapped()) {
        auto v4 = net::ip::make_address_v4(net::ip::v4_mapped, endpoint.address().to_v6());
        if (v4.is_loopback()) return {};
    }
    return endpoint.address().to_string();
}

}  // namespace

// --- Server -------------------------------------------------------------------------------------

struct Server::Impl {
    ServerOptions options;
    Loop loop;
    std::atomic<std::uint16_t> port{0};
    std::optional<ssl::context> tls;
    // Declared after what the connections use: the io_context's handlers (and with them the
    // connections) are destroyed first.
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer acceptPause{ioc};
    bool pausing = false;  // the log says so once per pause, not once per failed accept
    std::thread thread;

    void Accept() {
        // Each accepted socket gets its own strand; the io_context runs on one thread.
        acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            // The acceptor is closed by Stop, which ends the accept loop here.
            if (ec == net::error::operation_aborted) return;
            if (!ec) {
                pausing = false;
                Admit(std::move(socket));
                return Accept();
            }
            // Out of descriptors (or any other failure): the waiting connection stays in the
            // backlog, so accepting again at once would fail again at once, spinning a core.
            if (!pausing)
                LogWarning(loop.area, "cannot accept a connection (" + ec.message() + "); pausing " +
                                          std::to_string(loop.limits.acceptPauseMs) + " ms");
            pausing = true;
            acceptPause.expires_after(std::chrono::milliseconds(loop.limits.acceptPauseMs));
            // waited carries an error when Stop cancels the pause, and then no new accept is
            // started.
            acceptPause.async_wait([this](beast::error_code waited) {
                if (!waited) Accept();
            });
        });
    }

    void Admit(tcp::socket socket) {
        std::string peer = PeerOf(socket);
        std::string address = AddressOf(socket);
        // A refused socket is closed at once, before any byte is read.
        auto refuse = [&](const std::string& why) {
            loop.Refuse(peer, why);
            beast::error_code ignored;
            socket.close(ignored);
        };
        // Connections from this machine have an empty address and skip the per-address limit.
        if (!address.empty()) {
            auto it = loop.perPeer.find(address);
            if (it != loop.perPeer.end() && it->second >= loop.limits.maxConnectionsPerPeer)
                return refuse("too many connections from " + address + " (" +
                              std::to_string(loop.limits.maxConnectionsPerPeer) + ")");
        }
        // At the total limit, the oldest unproven connection is closed to make room, and only when
        // every connection is proven is the newcomer refused. Example: limit 8, eight open, ids 5
        // and 9 unproven: id 5 is closed and the new socket is admitted.
        if (loop.connections.load() >= loop.limits.maxConnections && !loop.DropOldestUnproven())
            return refuse("too many connections (" + std::to_string(loop.limits.maxConnections) + ")");
        // Events are small frames sent one at a time: Nagle's wait would hold each one back
        // until the client's delayed acknowledgement.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (tls) {
            auto session = std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
                loop, options.token, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls),
                peer, address);
            session->Run();
        } else {
            auto session = std::make_shared<HttpSession<beast::tcp_stream>>(
                loop, options.token, beast::tcp_stream(std::move(socket)), peer, address);
            session->Run();
        }
    }
};

Server::Server() = default;
Server::~Server() { Stop(); }

StartResult Server::Start(ServerOptions options, Handlers handlers) {
    // A running server is stopped first, so Start also restarts it with new options.
    Stop();
    // Off loopback, a server needs an access token, unless it has its own login and both a
    // certificate and a key.
    if (!IsLoopbackHost(options.host) && options.token.empty()) {
        if (!options.ownLogin) return {false, "listening on " + options.host + " (not loopback) needs an access token"};
        if (options.certFile.empty() || options.keyFile.empty())
            return {false, "listening on " + options.host + " (not loopback) with its own login needs TLS"};
    }
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->loop.limits = impl->options.limits;
    // A quarter of the descriptors at most, so that a flood of connections to one server
    // leaves the robot's own files, transfers and other servers theirs.
    impl->loop.limits.maxConnections =
        std::min(impl->loop.limits.maxConnections, std::max<std::size_t>(8, DescriptorLimit() / 4));
    impl->loop.area = impl->options.area;
    impl->loop.handlers = std::move(handlers);
    impl->loop.loopbackServer = IsLoopbackHost(impl->options.host);
    impl->loop.refuseOtherSites = impl->options.refuseOtherSites;
    // The gate is set before the thread starts, so handles can post from the first connection on.
    impl->loop.gate->ioc = &impl->ioc;
    const ServerOptions& o = impl->options;
    beast::error_code ec;
    if (!o.certFile.empty() && !o.keyFile.empty()) {
        impl->tls.emplace(ssl::context::tls_server);
        // These options leave TLS 1.2 and newer.
        impl->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                               ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        impl->tls->use_certificate_chain_file(o.certFile, ec);
        if (ec) return {false, "certificate " + o.certFile + ": " + ec.message()};
        impl->tls->use_private_key_file(o.keyFile, ssl::context::pem, ec);
        if (ec) return {false, "key " + o.keyFile + ": " + ec.message()};
    }
    std::string host = o.host == "localhost" ? "127.0.0.1" : o.host;
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    net::ip::address address = net::ip::make_address(host, ec);
    if (ec) return {false, "not an address to listen on: " + o.host};
    tcp::endpoint endpoint(address, o.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return {false, "cannot listen on " + o.host + ":" + std::to_string(o.port) + ": " + ec.message()};
    // With port 0 the system picks a free port, and Port() reports the one picked.
    impl->port = impl->acceptor.local_endpoint().port();
    impl->Accept();
    Impl* raw = impl.get();
    // The thread gets a raw pointer; Stop joins it before the Impl is released, so the pointer
    // never outlives it.
    impl->thread = std::thread([raw] { raw->ioc.run(); });
    LogInfo(impl->loop.area, "listening on " + o.host + ":" + std::to_string(impl->port.load()) +
                                 (impl->tls ? " (TLS)" : "") + (o.token.empty() ? "" : " with an access token"));
    m_impl = std::move(impl);
    return {true, {}};
}

void Server::Stop() {
    if (!m_impl) return;
    {
        std::lock_guard lock(m_impl->loop.gate->mutex);
        // The gate is cleared first, so no new work is posted. The acceptor is then closed and the
        // loop stopped on its own thread; work still pending is destroyed with the io_context.
        m_impl->loop.gate->ioc = nullptr;
    }
    Impl* raw = m_impl.get();
    net::post(m_impl->ioc, [raw] {
        beast::error_code ignored;
        raw->acceptor.close(ignored);
        raw->acceptPause.cancel();
        raw->ioc.stop();
    });
    // The join comes before the reset, so the Impl is destroyed only after its thread has ended.
    if (m_impl->thread.joinable()) m_impl->thread.join();
    m_impl.reset();
}

std::uint16_t Server::Port() const { return m_impl ? m_impl->port.load() : 0; }
std::size_t Server::Connections() const { return m_impl ? m_impl->loop.connections.load() : 0; }

// --- WsClient -------------------------------------------------------------------------------------

struct WsClient::Impl {
    ClientOptions options;
    Url url;
    Loop loop;
    net::io_context ioc{1};
    tcp::resolver resolver{ioc};
    net::steady_timer pause{ioc};
    std::thread thread;
    bool stopping = false;  // on the loop's thread

    // An attempt runs resolve, connect, handshake and then Begin. Any failure goes to Failed,
    // which waits reconnectMs and starts over.
    void Connect() {
        if (stopping) return;
        resolver.async_resolve(url.host, std::to_string(url.port),
                               [this](beast::error_code ec, tcp::resolver::results_type results) {
                                   if (ec) return Failed("cannot resolve " + url.host + ": " + ec.message());
                                   auto stream = std::make_shared<beast::tcp_stream>(net::make_strand(ioc));
                                   // Each attempt gets its own strand and a requestSeconds
                                   // deadline for the connect.
                                   stream->expires_after(std::chrono::seconds(loop.limits.requestSeconds));
                                   stream->async_connect(results, [this, stream](beast::error_code ec, tcp::endpoint) {
                                       if (ec) return Failed("cannot connect: " + ec.message());
                                       beast::error_code ignored;
                                       stream->socket().set_option(tcp::no_delay(true), ignored);
                                       Handshake(std::move(*stream));
                                   });
                               });
    }

    void Handshake(beast::tcp_stream stream) {
        // The client side passes no address, so it stays out of perPeer, and its peer name in log
        // lines is the configured URL.
        auto session = std::make_shared<WsSession<beast::tcp_stream>>(loop, std::move(stream), url.target, options.url);
        session->Prepare(beast::role_type::client);
        HeaderList headers = options.headers;
        // The decorator copies the headers and sets them, with the User-Agent, on each handshake
        // request.
        session->Socket().set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
            request.set(http::field::user_agent, "lanxi");
            for (const auto& [name, value] : headers) request.set(name, value);
        }));
        std::string host = url.host + ":" + std::to_string(url.port);
        session->Socket().async_handshake(host, url.target, [this, session](beast::error_code ec) {
            // A refused handshake never runs Begin, so neither onOpen nor onClose is called;
            // Failed schedules the next attempt.
            if (ec) return Failed("handshake refused: " + ec.message());
            LogInfo(loop.area, "connected to " + options.url);
            session->Begin();
        });
    }

    void Failed(const std::string& reason) {
        LogWarning(loop.area,
                   options.url + ": " + reason + "; trying again in " + std::to_string(options.reconnectMs) + " ms");
        Again();
    }

    void Again() {
        if (stopping) return;
        pause.expires_after(std::chrono::milliseconds(options.reconnectMs));
        pause.async_wait([this](beast::error_code ec) {
            if (!ec) Connect();
        });
    }
};

WsClient::WsClient() = default;
WsClient::~WsClient() { Stop(); }

StartResult WsClient::Start(ClientOptions options, Handlers handlers) {
    Stop();
    auto impl = std::make_shared<Impl>();
    std::string reason;
    if (!ParseUrl(options.url, impl->url, reason)) return {false, options.url + ": " + reason};
    if (impl->url.scheme != "ws") return {false, options.url + ": only ws:// addresses are supported"};
    // Example: a reconnectMs of 0 becomes 100 ms.
    if (options.reconnectMs < 100) options.reconnectMs = 100;
    impl->options = std::move(options);
    impl->loop.limits = impl->options.limits;
    impl->loop.area = impl->options.area;
    // A closed connection is followed by a new attempt after the pause.
    Impl* raw = impl.get();
    auto onClose = handlers.onClose;
    // The wrapper runs on the loop's thread, where stopping is written, and schedules a new
    // attempt after the user's onClose has run.
    handlers.onClose = [raw, onClose](const std::shared_ptr<WsConnection>& connection) {
        if (onClose) onClose(connection);
        if (!raw->stopping) raw->Failed("connection closed");
    };
    impl->loop.handlers = std::move(handlers);
    impl->loop.gate->ioc = &impl->ioc;
    // Connect only queues the resolve here; it starts once the thread runs the io_context.
    impl->Connect();
    impl->thread = std::thread([raw] { raw->ioc.run(); });
    m_impl = std::move(impl);
    return {true, {}};
}

void WsClient::Stop() {
    if (!m_impl) return;
    {
        std::lock_guard lock(m_impl->loop.gate->mutex);
        m_impl->loop.gate->ioc = nullptr;
    }
    Impl* raw = m_impl.get();
    net::post(m_impl->ioc, [raw] {
        // stopping is set on the loop's thread, so Connect and Again started after this point do
        // nothing.
        raw->stopping = true;
        raw->pause.cancel();
        raw->ioc.stop();
    });
    if (m_impl->thread.joinable()) m_impl->thread.join();
    m_impl.reset();
}

// --- PostJson ---------------------------------------------------------------------------------------

namespace {

// The whole exchange runs on the calling thread with a private io_context. Its steps chain through
// lambdas that capture locals by reference, and all of them run inside run_until below.
PostResult Call(http::verb verb, const std::string& address, const HeaderList& headers, const std::string& body,
                int timeoutMs, std::size_t maxAnswerBytes) {
    PostResult result;
    Url url;
    if (!ParseUrl(address, url, result.reason)) return result;
    if (url.scheme != "http") {
        result.reason = "only http:// addresses are supported";
        return result;
    }
    net::io_context ioc{1};
    tcp::resolver resolver(ioc);
    beast::tcp_stream stream(ioc);
    beast::flat_buffer buffer;
    // The request is HTTP/1.1 with keep-alive off, so the server closes the connection after
    // answering.
    http::request<http::string_body> request{verb, url.target, 11};
    request.set(http::field::host, url.host + ":" + std::to_string(url.port));
    request.set(http::field::user_agent, "lanxi");
    if (verb == http::verb::post) request.set(http::field::content_type, "application/json");
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = body;
    request.keep_alive(false);
    request.prepare_payload();
    http::response_parser<http::string_body> parser;
    // An answer body over the limit makes the read fail, and the result reads 'no answer: ...',
    // not ok.
    parser.body_limit(maxAnswerBytes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto fail = [&](const std::string& what, beast::error_code ec) { result.reason = what + ": " + ec.message(); };
    resolver.async_resolve(url.host, std::to_string(url.port),
                           [&](beast::error_code ec, tcp::resolver::results_type r) {
                               if (ec) return fail("cannot resolve " + url.host, ec);
                               // The deadline is fixed once, so connect, write and read share a
                               // single time budget.
                               stream.expires_at(deadline);
                               stream.async_connect(r, [&](beast::error_code ec, tcp::endpoint) {
                                   if (ec) return fail("cannot connect", ec);
                                   http::async_write(stream, request, [&](beast::error_code ec, std::size_t) {
                                       if (ec) return fail("cannot send", ec);
                                       http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) {
                                           if (ec) return fail("no answer", ec);
                                           result.ok = true;
                                           result.status = static_cast<int>(parser.get().result_int());
                                           result.body = parser.get().body();
                                       });
                                   });
                               });
                           });
    // The resolver has no time-out of its own; the whole run is bounded here.
    ioc.run_until(deadline + std::chrono::milliseconds(50));
    // stopped() is true only when the run ran out of work, meaning every step finished or failed;
    // otherwise time ran out and any result is replaced. Example: a timeoutMs of 2000 lets
    // run_until wait 2050 ms.
    if (!ioc.stopped()) {
        result.ok = false;
        result.reason = "no answer within " + std::to_string(timeoutMs) + " ms";
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return result;
}

}  // namespace

PostResult PostJson(const std::string& url, const HeaderList& headers, const std::string& body, int timeoutMs,
                    std::size_t maxAnswerBytes) {
    return Call(http::verb::post, url, headers, body, timeoutMs, maxAnswerBytes);
}

PostResult GetUrl(const std::string& url, int timeoutMs, std::size_t maxAnswerBytes) {
    // A GET carries no extra headers and an empty body, and gets no Content-Type, since Call sets
    // it only for POST.
    return Call(http::verb::get, url, {}, {}, timeoutMs, maxAnswerBytes);
}

}  // namespace lanxi::web
