/*
 * Masks what a log must not show of an address: user information before the host becomes "***@",
 * the value of each query pair whose key SecretKey names becomes "***", and a fragment is dropped;
 * the path and the other pairs are copied unchanged.
 */
#include "foundation/redacted_url.h"

#include "foundation/text.h"

namespace lanxi {

namespace {

// Query keys whose values are session keys, digests or codes.
bool SecretKey(std::string_view key) {
    static const char* const kSecret[] = {
        "p",   "ptwebqq", "vfwebqq",  "psessionid", "clientid",  "verifysession", "verifycode",
        "sig", "pwd",     "password", "token",      "gface_key", "gface_sig",     "pt4_token"};
    // Case is ignored, so "PWD" counts; the bare key "key" is shorter than four bytes and is not
    // masked by the suffix test.
    for (const char* secret : kSecret)
        if (EqualsNoCase(key, secret)) return true;
    // skey, p_skey, superkey and friends.
    return key.size() >= 4 && EqualsNoCase(key.substr(key.size() - 3), "key");
}

}  // namespace

std::string RedactedUrl(std::string_view url) {
    std::string out;
    // Credentials written into the address itself.
    std::size_t scheme = url.find("://");
    std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    std::size_t hostEnd = url.find_first_of("/?#", hostStart);
    // An '@' counts only before the first '/', '?' or '#' after the scheme, so one in the path or
    // query is left alone.
    std::size_t at = url.substr(0, hostEnd).find('@', hostStart);
    if (at != std::string_view::npos) {
        out.append(url.substr(0, hostStart)).append("***@");
        url.remove_prefix(at + 1);
    }
    std::size_t query = url.find('?');
    out.append(url.substr(0, query == std::string_view::npos ? url.size() : query + 1));
    if (query == std::string_view::npos) return out;
    std::string_view rest = url.substr(query + 1);
    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) rest = rest.substr(0, hash);  // a fragment is never needed
    bool first = true;
    while (true) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        // Pairs are rejoined in their order, so "a&&b" keeps its empty pair, and a pair without
        // '=' is copied whole.
        if (!first) out += '&';
        first = false;
        std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && SecretKey(pair.substr(0, eq)))
            out.append(pair.substr(0, eq)).append("=***");
        else out.append(pair);
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace lanxi
