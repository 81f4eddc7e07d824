#pragma once
// The web console: one page built into the program, a JSON interface behind a login, live
// updates over one WebSocket, and /metrics, all on one listening socket of the web layer.
//
// Safety: loopback unless allowed otherwise, and then only over TLS; a login token kept in
// a file of the working folder readable by its owner alone; a session cookie (HttpOnly,
// SameSite=Strict, named for its port) and a per-session anti-forgery token, handed to the page
// once at its login, on every request of the interface and on the live socket.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/console_door.h"

namespace lanxi::console {

struct ConsoleOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;                   // 0: any free port
    bool allowRemote = false;                 // --console-allow-remote
    std::string certFile, keyFile;            // PEM; needed off loopback
    bool metricsPublic = false;               // /metrics without the token (then loopback only)
    std::string tokenFile = "console.token";  // in the working folder
    int sessionSeconds = 12 * 3600;           // a login's life; its live sockets close with it
};

// "[HOST:]PORT" into host and port; false with a reason for anything else.
bool ParseConsoleAddress(const std::string& text, ConsoleOptions& options, std::string& error);

// The login token of `path`, made (32 random bytes in hex, mode 600) when the file is not
// there; `created` says so. Refuses a file others may read or write.
std::optional<std::string> LoadOrCreateToken(const std::string& path, bool& created, std::string& error);

class Console {
public:
    explicit Console(ConsoleDoor& door);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Checks the options (remote needs allowRemote and a certificate), reads or makes the
    // token and listens. False with a reason.
    bool Start(const ConsoleOptions& options, std::string& error);
    void Stop();
    std::uint16_t Port() const;
    // Whether Start made the token (it is then printed once by the caller).
    bool TokenCreated() const;
    const std::string& Token() const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace lanxi::console
