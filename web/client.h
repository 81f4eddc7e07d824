#pragma once
// The outgoing side of the server layer: a WebSocket client that keeps one connection to a
// remote server open (connecting again after a pause whenever it drops), and a bounded,
// blocking HTTP POST. Both speak plain ws:// and http:// only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "web/server.h"

namespace lanxi::web {

struct Url {
    std::string scheme;  // lower case: "http", "ws", ...
    std::string host;
    std::uint16_t port = 0;
    std::string target;  // path and query, "/" at least
};
// Reads "scheme://host[:port][/target]"; IPv6 addresses in brackets. False with a reason.
bool ParseUrl(const std::string& text, Url& url, std::string& reason);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ClientOptions {
    std::string url;         // ws://host:port/path
    HeaderList headers;      // sent with every handshake
    int reconnectMs = 3000;  // the pause before each new attempt
    Limits limits;           // frame size, send queue, handshake time-out
    std::string area = "web";
};

// Handlers as a Server's: onOpen, onMessage and onClose of every connection it makes, called
// on the client's own thread.
class WsClient {
public:
    WsClient();
    ~WsClient();  // stops
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    [[nodiscard]] StartResult Start(ClientOptions options, Handlers handlers);
    void Stop();

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

struct PostResult {
    bool ok = false;  // an answer arrived (any status)
    int status = 0;
    std::string body;
    std::string reason;  // why not ok
};
// POSTs `body` to an http:// address and waits at most `timeoutMs` for the whole answer,
// which is cut off (not ok) beyond `maxAnswerBytes`. Blocking; callable from any thread.
PostResult PostJson(const std::string& url, const HeaderList& headers, const std::string& body, int timeoutMs,
                    std::size_t maxAnswerBytes = 1024 * 1024);
// A GET of an http:// address, bounded the same way.
PostResult GetUrl(const std::string& url, int timeoutMs, std::size_t maxAnswerBytes);

}  // namespace lanxi::web
