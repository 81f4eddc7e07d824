#pragma once
// The OneBot v11 endpoint over the robot: an HTTP API server, HTTP POST of events, a forward
// WebSocket server ("/", "/api", "/event") and reverse WebSocket clients (universal), all
// configured in config/onebot.ini of the working folder (off by default). The front ends
// (lanxi-cli, the desktop) start one after the robot's start-up and stop it before the close.

#include <memory>
#include <string>
#include <vector>

#include "web/server.h"

namespace lanxi {
class RobotApp;
}

namespace lanxi::onebot {

struct Config {
    bool enabled = false;
    // Listening addresses; a port below 0: that way is off, 0: any free port.
    std::string httpHost = "127.0.0.1";
    int httpPort = -1;
    std::string wsHost = "127.0.0.1";
    int wsPort = -1;
    std::vector<std::string> reverseUrls;  // ws:// addresses
    int reconnectMs = 3000;
    std::vector<std::string> postUrls;  // http:// addresses
    std::string secret;                 // X-Signature of the POSTs; "" none
    int postTimeoutMs = 5000;
    std::string token;  // the access token; "" none (loopback only)
    // With no token given, a listening endpoint makes one at its first start, keeps it in
    // this file (mode 600) and requires it; [onebot] require_token=假 serves without one.
    bool requireToken = true;
    std::string tokenFile = "config/onebot.token";
    // Set when the file cannot be used as it is (it holds a secret others may read): the
    // endpoint then refuses to start, with this as the reason.
    std::string refusal;
    int heartbeatMs = 15000;   // 0: none
    bool arrayFormat = false;  // events' messages as segment arrays, not CQ strings
    std::string imageFolder;   // image files may be read from under here only; "" none
    int sendWaitMs = 10000;    // how long a send action waits for the service
    web::Limits limits;
};

// Reads config/onebot.ini of `folder` ("" or ending in "/"; GBK, CR LF, INI; flags "真" or
// "假"). A missing file is the default: off. A bad value is left at its default and named
// in `warnings`. A file holding access_token or secret must be readable by its owner alone,
// or `refusal` says so with the chmod that mends it.
Config ReadConfig(const std::string& folder, std::vector<std::string>& warnings);
// Reads the same from the file's text.
Config ParseConfig(const std::string& text, std::vector<std::string>& warnings);
// "[HOST:]PORT" as the flags and the file write a listening address; false when malformed.
bool ParseListen(const std::string& text, std::string& host, int& port);

class Endpoint {
public:
    Endpoint();
    ~Endpoint();  // stops
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // After the robot's start-up (the account is known). False with `why` when a server cannot
    // listen; what did start is stopped again.
    [[nodiscard]] bool Start(RobotApp& app, Config config, std::string& why);
    void Stop();
    // The ports actually bound (tests listen on port 0).
    int HttpPort() const;
    int WsPort() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace lanxi::onebot
