/*
 * Reads what the console must check in a request from plain text. CookieName and CookieValues pick
 * the console's own cookie out of a Cookie header, PeerAddress strips the port from a remote
 * address, and LiveAuthToken takes the anti-forgery token from a live socket's first message.
 * LoginFailures keeps a deque of wrong-token times for each peer, and Forget trims it to the last
 * minute before every Add and Count.
 */
#include "console/gate.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace lanxi::console {

namespace {

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Port 8080 over TLS gives "__Host-lanxi_console_8080"; without TLS it gives "lanxi_console_8080".
std::string CookieName(std::uint16_t port, bool tls) {
    return std::string(tls ? "__Host-" : "") + "lanxi_console_" + std::to_string(port);
}

std::vector<std::string> CookieValues(std::string_view header, std::string_view name, std::size_t limit) {
    std::vector<std::string> values;
    while (!header.empty() && values.size() < limit) {
        std::size_t end = header.find(';');
        std::string_view part = TrimSpaces(header.substr(0, end));
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        // The '=' check keeps "lanxi_console_80800=x" from matching "lanxi_console_8080", while
        // "a=1; lanxi_console_8080=x;lanxi_console_8080=y" gives {"x","y"}.
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
            values.emplace_back(part.substr(name.size() + 1));
    }
    return values;
}

std::string PeerAddress(std::string_view remote) {
    if (!remote.empty() && remote.front() == '[') {
        std::size_t close = remote.find(']');
        if (close != std::string_view::npos) return std::string(remote.substr(1, close - 1));
    }
    std::size_t colon = remote.rfind(':');
    // One colon: address and port; more: an IPv6 address written without brackets.
    if (colon != std::string_view::npos && remote.find(':') == colon) return std::string(remote.substr(0, colon));
    return std::string(remote);
}

std::string LiveAuthToken(std::string_view message) {
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object, so bad input yields "".
    auto j = nlohmann::json::parse(message, nullptr, false);
    if (!j.is_object()) return {};
    auto type = j.find("type");
    auto csrf = j.find("csrf");
    if (type == j.end() || !type->is_string() || *type != "auth") return {};
    if (csrf == j.end() || !csrf->is_string()) return {};
    return csrf->get<std::string>();
}

void LoginFailures::Forget(Clock::time_point now) {
    for (auto it = m_byPeer.begin(); it != m_byPeer.end();) {
        auto& times = it->second.times;
        while (!times.empty() && times.front() <= now - std::chrono::minutes(1)) times.pop_front();
        // Clearing the flag once the minute holds kPerPeer or fewer lets the next crossing report
        // JustOver and be logged again.
        if (times.size() <= kPerPeer) it->second.over = false;
        it = times.empty() ? m_byPeer.erase(it) : std::next(it);
    }
}

LoginFailures::Verdict LoginFailures::Add(const std::string& peer, Clock::time_point now) {
    Forget(now);
    auto it = m_byPeer.find(peer);
    if (it == m_byPeer.end()) {
        // Full: the peer whose last failure is oldest is forgotten first.
        if (m_byPeer.size() >= kPeers) {
            auto oldest = std::min_element(m_byPeer.begin(), m_byPeer.end(), [](const auto& a, const auto& b) {
                return a.second.times.back() < b.second.times.back();
            });
            m_byPeer.erase(oldest);
        }
        it = m_byPeer.emplace(peer, Peer{}).first;
    }
    Peer& p = it->second;
    p.times.push_back(now);
    // Only whether the last minute holds more than the limit matters.
    while (p.times.size() > kPerPeer + 1) p.times.pop_front();
    if (p.times.size() <= kPerPeer) return Verdict::Counted;
    if (p.over) return Verdict::Over;
    p.over = true;
    return Verdict::JustOver;
}

std::size_t LoginFailures::Count(const std::string& peer, Clock::time_point now) {
    Forget(now);
    auto it = m_byPeer.find(peer);
    return it == m_byPeer.end() ? 0 : it->second.times.size();
}

}  // namespace lanxi::console
