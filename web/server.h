#pragma once
// The robot's one HTTP and WebSocket server layer: every listening socket of a network front
// end is one Server. It owns the accept loop, the limits (header and body size, frame size,
// connections, a bounded send queue per WebSocket, request time-outs), the access-token check,
// the refusal of WebSocket upgrades made by another site's page, and the log line of every
// refusal. Front ends see requests and WebSocket messages as plain records; they answer them
// from any thread, so a slow action never holds up the server's own thread.
//
// One thread per Server runs all its connections. Handlers are called on that thread and must
// return quickly: anything that may block goes to the front end's own threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi::web {

struct Limits {
    std::size_t maxHeaderBytes = 8 * 1024;
    std::size_t maxBodyBytes = 1024 * 1024;
    std::size_t maxFrameBytes = 1024 * 1024;
    std::size_t maxConnections = 1024;
    // What may wait to go out on one WebSocket; a client that lets more pile up is cut off
    // rather than let it hold memory or slow the robot.
    std::size_t maxQueuedFrames = 1024;
    std::size_t maxQueuedBytes = 4 * 1024 * 1024;
    // A request's header and body must arrive within this; also the idle time of a kept-alive
    // HTTP connection and of a WebSocket handshake. An open WebSocket has no idle timer.
    int requestSeconds = 30;
    // How long a request's handler may take to answer before the connection is closed.
    int answerSeconds = 120;
};

struct ServerOptions {
    std::string host = "127.0.0.1";  // loopback unless told otherwise
    std::uint16_t port = 0;          // 0: any free port (see Server::Port)
    // Non-empty: every request must carry it, as "Authorization: Bearer TOKEN" or as the query
    // value access_token. Empty: no check, which is refused off loopback.
    std::string token;
    // Set by a front end that checks every request itself (its own login, sessions and
    // anti-forgery tokens), as a browser's page loads cannot carry the token above: it may
    // then listen off loopback with `token` empty, and only over TLS.
    bool ownLogin = false;
    // Both set: TLS (PEM files). Either missing: plain TCP.
    std::string certFile, keyFile;
    Limits limits;
    std::string area = "web";  // the log area of this server's lines
};

struct Request {
    std::string method;                          // "GET", "POST", ...
    std::string target;                          // as sent: path and query
    std::string path;                            // percent-decoded, without the query
    std::map<std::string, std::string> query;    // percent-decoded; "+" is a space
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string remote;   // "address:port" of the peer
    bool secure = false;  // came over TLS
    std::string Header(const std::string& lowerName) const;
};

struct Response {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// One open WebSocket, server side or client side. Safe to use from any thread, also after
// it closed (calls then do nothing).
class WsConnection {
public:
    virtual ~WsConnection() = default;
    // Queues a text frame; false when the connection is closed or the frame was refused (the
    // queue was full: the connection is then closed, and the overflow logged).
    virtual bool Send(std::string text) = 0;
    virtual void Close() = 0;
    virtual bool Open() const = 0;
    // The request path it was opened on (server side) or the address's path (client side).
    virtual const std::string& Path() const = 0;
    virtual std::uint64_t Id() const = 0;
};

using Respond = std::function<void(Response)>;

struct Handlers {
    // A plain HTTP request that passed the token check. `respond` is called once, from any
    // thread; a connection whose handler never answers is closed at the request time-out.
    std::function<void(const Request&, Respond)> onHttp;
    // A WebSocket upgrade that passed the token and origin checks: an empty text accepts it,
    // anything else refuses it with status 404 and that reason (logged).
    std::function<std::string(const Request&)> acceptUpgrade;
    std::function<void(const std::shared_ptr<WsConnection>&)> onOpen;
    std::function<void(const std::shared_ptr<WsConnection>&, std::string text)> onMessage;
    std::function<void(const std::shared_ptr<WsConnection>&)> onClose;
};

// Token check alone, for front ends that need it elsewhere: constant time in the token's
// contents. `query` and `headers` as in Request.
bool TokenMatches(const Request& request, std::string_view token);
// Whether `host` (a name or address) stands for this machine only.
bool IsLoopbackHost(std::string_view host);
// The Origin check: no Origin (not a browser), or one naming the host the request was sent to.
bool OriginAllowed(const Request& request);

struct StartResult {
    bool ok = false;
    std::string reason;
};

class Server {
public:
    Server();
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and starts the server's thread. Refuses a host off loopback without a token.
    [[nodiscard]] StartResult Start(ServerOptions options, Handlers handlers);
    // Closes the listener and every connection and joins the thread.
    void Stop();
    std::uint16_t Port() const;
    std::size_t Connections() const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace lanxi::web
