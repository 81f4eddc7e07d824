// The server layer's checks that need no network: tokens, loopback, origins, addresses.

#include <algorithm>
#include <cctype>

#include <openssl/crypto.h>

#include "web/client.h"
#include "web/server.h"

namespace lanxi::web {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Compares the whole of both texts whatever they hold, so the time taken tells nothing of
// how much of a guessed token was right (only its length may show).
bool SameSecret(std::string_view given, std::string_view token) {
    if (given.size() != token.size()) return false;
    return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// "host[:port]" of an authority, the host lower-cased and IPv6 brackets kept.
bool SplitHostPort(std::string_view authority, std::string& host, std::string& port) {
    if (authority.empty()) return false;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = Lower(authority.substr(0, close + 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        port = rest.empty() ? std::string() : std::string(rest.substr(1));
        return true;
    }
    auto colon = authority.rfind(':');
    host = Lower(authority.substr(0, colon));
    port = colon == std::string_view::npos ? std::string() : std::string(authority.substr(colon + 1));
    return !host.empty();
}

}  // namespace

std::string Request::Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

bool TokenMatches(const Request& request, std::string_view token) {
    if (token.empty()) return true;
    std::string authorization = request.Header("authorization");
    // "Bearer" in any case, and "Token" as some clients write it.
    for (std::string_view scheme : {"bearer ", "token "}) {
        if (authorization.size() > scheme.size() && Lower(authorization.substr(0, scheme.size())) == scheme)
            return SameSecret(std::string_view(authorization).substr(scheme.size()), token);
    }
    auto it = request.query.find("access_token");
    if (it != request.query.end()) return SameSecret(it->second, token);
    return false;
}

bool IsLoopbackHost(std::string_view host) {
    std::string h = Lower(host);
    if (h == "localhost" || h == "::1" || h == "[::1]") return true;
    // 127.0.0.0/8, written as four decimal parts.
    if (h.rfind("127.", 0) != 0) return false;
    int parts = 2;  // "127" and the one being read
    bool digit = false;
    for (std::size_t i = 4; i < h.size(); ++i) {
        if (h[i] == '.') {
            if (!digit) return false;
            ++parts;
            digit = false;
        } else if (std::isdigit(static_cast<unsigned char>(h[i]))) {
            digit = true;
        } else {
            return false;
        }
    }
    return parts == 4 && digit;
}

bool OriginAllowed(const Request& request) {
    auto it = request.headers.find("origin");
    if (it == request.headers.end()) return true;  // not a browser page
    std::string origin = it->second;
    auto scheme = origin.find("://");
    if (scheme == std::string::npos) return false;  // "null" and the like: a sandboxed or file page
    std::string schemeName = Lower(origin.substr(0, scheme));
    std::string originHost, originPort, host, port;
    if (!SplitHostPort(std::string_view(origin).substr(scheme + 3), originHost, originPort)) return false;
    if (!SplitHostPort(request.Header("host"), host, port)) return false;
    // A page's origin leaves out its scheme's default port; the Host header leaves out this
    // server's.
    if (originPort.empty()) originPort = schemeName == "https" ? "443" : "80";
    if (port.empty()) port = request.secure ? "443" : "80";
    return originHost == host && originPort == port;
}

bool ParseUrl(const std::string& text, Url& url, std::string& reason) {
    auto scheme = text.find("://");
    if (scheme == std::string::npos || scheme == 0) {
        reason = "no scheme in the address";
        return false;
    }
    url.scheme = Lower(text.substr(0, scheme));
    std::string rest = text.substr(scheme + 3);
    auto slash = rest.find_first_of("/?");
    std::string authority = rest.substr(0, slash);
    url.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (url.target.front() == '?') url.target.insert(url.target.begin(), '/');
    if (authority.find('@') != std::string::npos) {
        reason = "user information in the address is not supported";
        return false;
    }
    std::string port;
    if (!SplitHostPort(authority, url.host, port)) {
        reason = "no host in the address";
        return false;
    }
    if (url.host.front() == '[') url.host = url.host.substr(1, url.host.size() - 2);
    if (port.empty()) {
        url.port = url.scheme == "https" || url.scheme == "wss" ? 443 : 80;
        return true;
    }
    unsigned long value = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || value > 65535) {
            reason = "bad port in the address";
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) {
        reason = "bad port in the address";
        return false;
    }
    url.port = static_cast<std::uint16_t>(value);
    return true;
}

}  // namespace lanxi::web
