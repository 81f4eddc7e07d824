// The server layer's checks that need no network: tokens, loopback, origins, addresses; the
// descriptor limit and token files.

#include <algorithm>
#include <cctype>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "web/client.h"
#include "web/server.h"

namespace lanxi::web {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative char values
    // other than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Compares the whole of both texts whatever they hold, so the time taken tells nothing of
// how much of a guessed token was right (only its length may show).
bool SameSecret(std::string_view given, std::string_view token) {
    // Unequal lengths return at once, so only the length can show. CRYPTO_memcmp then reads every
    // byte whatever the first mismatch.
    if (given.size() != token.size()) return false;
    return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// "host[:port]" of an authority, the host lower-cased and IPv6 brackets kept.
bool SplitHostPort(std::string_view authority, std::string& host, std::string& port) {
    if (authority.empty()) return false;
    // In the bracketed form the host keeps its brackets, and after ']' only nothing or ':port' is
    // allowed. '[::1]:8080' gives host '[::1]' and port '8080'; '[::1]x' fails.
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = Lower(authority.substr(0, close + 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        port = rest.empty() ? std::string() : std::string(rest.substr(1));
        return true;
    }
    // Without brackets the last colon splits the text: 'Example.com:80' gives host 'example.com'
    // and port '80'. With no colon, npos takes the whole text as host and leaves the port empty.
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
    // An empty token turns the check off, and every request passes.
    if (token.empty()) return true;
    std::string authorization = request.Header("authorization");
    // "Bearer" in any case, and "Token" as some clients write it.
    for (std::string_view scheme : {"bearer ", "token "}) {
        // The header must be longer than the scheme, so 'Bearer ' with nothing after it matches no
        // scheme. Once a scheme matches, its comparison decides, and the query is not tried.
        // Example: 'BEARER abc' lower-cases its first seven characters to 'bearer ', so 'abc' is
        // compared.
        if (authorization.size() > scheme.size() && Lower(authorization.substr(0, scheme.size())) == scheme)
            return SameSecret(std::string_view(authorization).substr(scheme.size()), token);
    }
    // The query value is tried only when no Authorization scheme matched.
    auto it = request.query.find("access_token");
    if (it != request.query.end()) return SameSecret(it->second, token);
    return false;
}

bool IsLoopbackHost(std::string_view host) {
    std::string h = Lower(host);
    if (h == "localhost" || h == "::1" || h == "[::1]") return true;
    // 127.0.0.0/8 in four decimal parts, each 0..255: no hex, no short forms.
    int parts = 0, value = 0, digits = 0;
    for (std::size_t i = 0; i <= h.size(); ++i) {
        if (i == h.size() || h[i] == '.') {
            if (digits == 0 || value > 255 || (parts == 0 && value != 127)) return false;
            ++parts;
            value = digits = 0;
        } else if (h[i] >= '0' && h[i] <= '9' && digits < 3) {
            value = value * 10 + (h[i] - '0');
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 4;
}

bool LoopbackHostHeader(std::string_view header) {
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) header.remove_prefix(1);
    while (!header.empty() && (header.back() == ' ' || header.back() == '\t')) header.remove_suffix(1);
    // After blanks are trimmed, a bracketed host loses its brackets and the rest must be ':' and 1
    // to 5 digits. '[::1]:80' gives '::1'; 'localhost:' fails on its empty port; 'localhost:8080'
    // gives 'localhost'.
    std::string_view host = header, rest;
    if (!header.empty() && header.front() == '[') {
        std::size_t close = header.find(']');
        if (close == std::string_view::npos) return false;
        host = header.substr(1, close - 1);
        rest = header.substr(close + 1);
    } else if (std::size_t colon = header.find(':'); colon != std::string_view::npos) {
        host = header.substr(0, colon);
        rest = header.substr(colon);
    }
    if (!rest.empty()) {
        std::string_view port = rest.substr(1);
        if (rest.front() != ':' || port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
    }
    return !host.empty() && IsLoopbackHost(host);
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

bool HostIsLoopback(const Request& request) {
    auto it = request.headers.find("host");
    // A request with no Host header counts as loopback.
    return it == request.headers.end() || LoopbackHostHeader(it->second);
}

bool FromOtherSite(const Request& request) {
    // 'cross-site' or 'same-site' settles it at once. 'same-origin', 'none' or no header at all
    // fall through to the Origin check, which passes a request that has no Origin.
    std::string site = Lower(request.Header("sec-fetch-site"));
    if (site == "cross-site" || site == "same-site") return true;
    return !OriginAllowed(request);
}

std::size_t DescriptorLimit() {
    static std::once_flag raised;
    // Once per process the soft descriptor limit is raised to the hard one. A failure is ignored,
    // and whatever limit is in force is read below.
    std::call_once(raised, [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    rlimit limit{};
    // A limit that cannot be read, or has no bound, is reported as 1 << 20, that is 1048576.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::optional<std::string> LoadOrCreateTokenFile(const std::string& path, const std::string& what, bool& created,
                                                 std::string& error) {
    created = false;
    // Opened first and checked through the descriptor, so the file checked is the file read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st {};
        std::string token;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = path + " is not a regular file";
        } else if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
            error = path + " may be read or changed by others: give it mode 600 (chmod 600 " + path + ")";
        } else {
            char buffer[256];
            // A single read of at most 256 bytes is taken. Only its first line counts, and the
            // stack copy is wiped afterwards.
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) token.assign(buffer, static_cast<std::size_t>(got));
            OPENSSL_cleanse(buffer, sizeof buffer);
            token = token.substr(0, token.find_first_of("\r\n"));
            token.erase(token.find_last_not_of(" \t") + 1);  // a hand-edited file's trailing blanks
            // Fewer than 16 characters left after trimming is an error, so an empty or cut-short
            // file is never used as a token.
            if (token.size() < 16) error = path + " holds no usable token (delete it to have a new one made)";
        }
        ::close(fd);
        if (!error.empty()) return std::nullopt;
        return token;
    }
    // Only a missing file leads to making one. Any other failure, such as a link refused by
    // O_NOFOLLOW or no permission, is reported as is.
    if (errno != ENOENT) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    unsigned char bytes[32];  // 256 bits: guessing is hopeless at any rate a peer can try
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        error = "no random bytes for " + what;
        return std::nullopt;
    }
    // Each byte becomes two lower-case hex digits, so the 32 bytes give a token of 64 characters.
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    OPENSSL_cleanse(bytes, sizeof bytes);
    // O_EXCL fails if the file appeared since the open above, so a file made meanwhile is never
    // overwritten. Mode 0600 passes the checks above on the next load.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = what + "'s file " + path + " cannot be made: " + std::strerror(errno);
        return std::nullopt;
    }
    std::string line = token + "\n";
    bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    // A short write removes the file, so a later start makes a new one instead of refusing a
    // cut-short token.
    if (!written) {
        ::unlink(path.c_str());
        error = what + "'s file " + path + " cannot be written";
        return std::nullopt;
    }
    created = true;
    return token;
}

bool ParseUrl(const std::string& text, Url& url, std::string& reason) {
    auto scheme = text.find("://");
    // A scheme of length zero, as in '://host', is refused too.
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
    // The brackets are taken off for the resolver. SplitHostPort leaves ']' as the host's last
    // character here, so cutting one character from each end is enough.
    if (url.host.front() == '[') url.host = url.host.substr(1, url.host.size() - 2);
    if (port.empty()) {
        url.port = url.scheme == "https" || url.scheme == "wss" ? 443 : 80;
        return true;
    }
    unsigned long value = 0;
    for (char c : port) {
        // The bound is tested before each digit is added, so a long run of digits stops early
        // instead of overflowing. A port of 0 or one above 65535 is refused after the loop.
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
