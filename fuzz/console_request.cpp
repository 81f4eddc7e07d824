// The console's reading of a request before it trusts it. The input is lines: a Cookie
// header, a Host header, the peer's "address:port", then a live socket's first message; its
// bytes also drive the per-address count of wrong login tokens.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "console/gate.h"
#include "expect.h"

namespace {

std::string_view Line(std::string_view& text) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lanxi::console;
    std::string_view rest = FuzzText(data, size);
    const std::string_view cookie = Line(rest);
    Line(rest);  // the Host line: the server layer checks Host for every server, and its tests do
    const std::string_view remote = Line(rest), message = rest;

    // Each value is one whole "NAME=VALUE" of the header, never more than the limit.
    const std::string name = CookieName(8730, false);
    auto values = CookieValues(cookie, name, 8);
    FUZZ_EXPECT(values.size() <= 8);
    for (const std::string& v : values) {
        FUZZ_EXPECT(v.find(';') == std::string::npos);
        FUZZ_EXPECT(cookie.find(name + "=" + v) != std::string_view::npos);
    }

    FUZZ_EXPECT(PeerAddress(remote).size() <= remote.size());

    // A first message's token is the "csrf" string of an "auth" object, unchanged.
    std::string token = LiveAuthToken(message);
    if (!token.empty()) {
        auto j = nlohmann::json::parse(message, nullptr, false);
        FUZZ_EXPECT(j.is_object() && j["type"] == "auth" && j["csrf"] == token);
    }

    // The count stays bounded however the addresses and times come.
    LoginFailures failures;
    auto now = LoginFailures::Clock::time_point() + std::chrono::hours(1);
    for (std::size_t i = 0; i < size; ++i) {
        now += std::chrono::seconds(data[i] & 0x0f);
        std::string peer = std::to_string(data[i] >> 2);
        failures.Add(peer, now);
        FUZZ_EXPECT(failures.Count(peer, now) <= LoginFailures::kPerPeer + 1);
        FUZZ_EXPECT(failures.Peers() <= LoginFailures::kPeers);
    }
    return 0;
}
