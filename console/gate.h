#pragma once
// What the console reads from a request before it trusts it: its own cookie among the others
// (every port of 127.0.0.1 shares a browser's cookies), the Host a page was loaded under, the
// peer's address for counting wrong tokens, and the first message of a live socket. Plain
// text in, plain text out: no server needed, so the fuzz target runs it as it is.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi::console {

// The console's cookie name on this port. Cookies are scoped by host, not port: a name of its
// own keeps it apart from every other loopback service's. Over TLS the "__Host-" prefix also
// makes the browser refuse one set by any other origin.
std::string CookieName(std::uint16_t port, bool tls);

// Every value sent for cookie `name`, in the order the Cookie header holds them, at most
// `limit`. A page on another port of the same host can plant a second cookie of that name
// (with a longer Path it even comes first), so the caller tries each rather than the first.
std::vector<std::string> CookieValues(std::string_view header, std::string_view name, std::size_t limit = 8);

// "address:port" -> address ("[::1]:5" -> "::1"); the text as it is when it has no port.
std::string PeerAddress(std::string_view remote);

// The anti-forgery token of a live socket's first message, {"type":"auth","csrf":"..."};
// empty for anything else.
std::string LiveAuthToken(std::string_view message);

// Wrong login tokens counted per peer address over the last minute, for a bounded number of
// peers. The count only decides how a wrong token is answered (and logged): the right token
// is let in whatever the counts say, so nobody can lock the owner out by guessing.
class LoginFailures {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kPerPeer = 10;  // in a minute, before the answer is 429
    static constexpr std::size_t kPeers = 256;   // peers remembered at once

    enum class Verdict {
        Counted,   // within the limit
        JustOver,  // this one crossed it (logged once)
        Over,      // still over it (not logged again)
    };
    Verdict Add(const std::string& peer, Clock::time_point now);
    std::size_t Count(const std::string& peer, Clock::time_point now);
    std::size_t Peers() const { return m_byPeer.size(); }

private:
    struct Peer {
        std::deque<Clock::time_point> times;  // the last minute's, at most kPerPeer + 1
        bool over = false;
    };
    void Forget(Clock::time_point now);
    std::map<std::string, Peer> m_byPeer;
};

}  // namespace lanxi::console
