#pragma once
// The robot's one HTTP and WebSocket server layer: every listening socket of a network front
// end is one Server. It owns the accept loop, the limits (header and body size, frame size,
// connections, a bounded send queue per WebSocket, request time-outs, idle WebSockets), the
// access-token check, the Host check on loopback, the refusal of WebSocket upgrades (and, when
// asked, of any request) made by another site's page, and the log line of every refusal. Front ends see requests and
// WebSocket messages as plain records; they answer them from any thread, so a slow action never holds up the server's
// own thread.
//
// One thread per Server runs all its connections. Handlers are called on that thread and must
// return quickly: anything that may block goes to the front end's own threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi::web {

struct Limits {
    std::size_t maxHeaderBytes = 8 * 1024;
    std::size_t maxBodyBytes = 1024 * 1024;
    std::size_t maxFrameBytes = 1024 * 1024;
    // At most this many at once, and never more than a quarter of the process's descriptors
    // (Start derives that); when full, the oldest connection that has not yet shown a request
    // passing the checks is dropped for the newcomer.
    std::size_t maxConnections = 1024;
    // From one address off this machine (every local peer shares 127.0.0.1, so none there).
    std::size_t maxConnectionsPerPeer = 64;
    // What may wait to go out on one WebSocket; a client that lets more pile up is cut off
    // rather than let it hold memory or slow the robot.
    std::size_t maxQueuedFrames = 1024;
    std::size_t maxQueuedBytes = 4 * 1024 * 1024;
    // A request's header and body must arrive within this; also the idle time of a kept-alive
    // HTTP connection and of a WebSocket handshake.
    int requestSeconds = 30;
    // An open WebSocket from which nothing arrives for this long is closed; it is pinged
    // halfway, so a live peer's pong keeps it open.
    int wsIdleSeconds = 60;
    // After a failed accept (out of descriptors, say) the listener waits this long.
    int acceptPauseMs = 250;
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
    // For an API no page of another site may call: a request whose Origin is not this
    // server's, or that a browser marks as cross-site or same-site (Sec-Fetch-Site), is refused.
    bool refuseOtherSites = false;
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
// Whether a Host header names this machine: localhost, ::1 or 127.x.x.x, with any port. A page
// of another name reaching a loopback port (a rebound name) names that name here.
bool LoopbackHostHeader(std::string_view header);
// The Origin check: no Origin (not a browser), or one naming the host the request was sent to.
bool OriginAllowed(const Request& request);
// The Host check of a server on loopback: a page served from another name that resolves to
// 127.0.0.1 (DNS rebinding) sends that name. No Host at all is no browser's.
bool HostIsLoopback(const Request& request);
// A browser's request made by a page of another site: a foreign Origin, or Sec-Fetch-Site
// "cross-site" or "same-site".
bool FromOtherSite(const Request& request);

// Raises the soft limit of open descriptors to the hard one (once per process) and gives the
// soft limit; servers derive their connection caps from it.
std::size_t DescriptorLimit();

// A server's token kept in a file: read when it exists (it must be the user's own and
// private, or `error` names the chmod that mends it), else a new random one written to a new
// file of mode 600 (`created` set). nullopt with `error` when neither works. `what` names the
// token in the messages ("the console's token").
std::optional<std::string> LoadOrCreateTokenFile(const std::string& path, const std::string& what, bool& created,
                                                 std::string& error);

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
