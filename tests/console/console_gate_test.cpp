// What the console reads from a request before trusting it: its cookie among planted ones,
// the Host a page was loaded under, the peer's address, a live socket's first message, and
// the per-address count of wrong tokens.

#include "console/gate.h"

#include <gtest/gtest.h>

namespace lanxi::console {
namespace {

using namespace std::chrono_literals;
using Values = std::vector<std::string>;

// A secure console gets the __Host- prefix. CookieValues returns every value whose name matches
// exactly, in header order and trimmed of spaces. A value may hold '=', an empty value is kept,
// and a name with no '=' yields nothing.
TEST(ConsoleGate, EveryCookieOfItsOwnNameInOrderAndNoOther) {
    EXPECT_EQ(CookieName(8730, false), "lanxi_console_8730");
    EXPECT_EQ(CookieName(8730, true), "__Host-lanxi_console_8730");
    const std::string name = "lanxi_console_8730";
    struct Case {
        const char* header;
        Values values;
    } cases[] = {
        {"lanxi_console_8730=abc", {"abc"}},
        {"a=1; lanxi_console_8730=planted;lanxi_console_8730=abc ", {"planted", "abc"}},
        {"lanxi_console_87300=x; lanxi_console_873=y; xlanxi_console_8730=z; lanxi_console=w", {}},
        {"lanxi_console_8730", {}},
        {"lanxi_console_8730=", {""}},
        {";;; ; lanxi_console_8730=a=b", {"a=b"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(CookieValues(c.header, name), c.values) << c.header;
    std::string many;
    for (int i = 0; i < 100; ++i) many += name + "=" + std::to_string(i) + "; ";
    // One hundred cookies of the name give only eight values.
    EXPECT_EQ(CookieValues(many, name).size(), 8u) << "a flood of planted cookies is cut off";
}

TEST(ConsoleGate, PeerAddresses) {
    EXPECT_EQ(PeerAddress("127.0.0.1:5555"), "127.0.0.1");
    // The brackets and the port are stripped, and a bare IPv6 address with no port is kept whole.
    EXPECT_EQ(PeerAddress("[::1]:5555"), "::1");
    EXPECT_EQ(PeerAddress("::1"), "::1");
}

TEST(ConsoleGate, LiveSocketsFirstMessage) {
    EXPECT_EQ(LiveAuthToken(R"({"type":"auth","csrf":"abc"})"), "abc");
    // Only a JSON object with type auth and a string csrf yields a token; anything else gives an
    // empty string.
    for (const char* other : {R"({"type":"auth"})", R"({"type":"hello","csrf":"abc"})", R"({"type":"auth","csrf":1})",
                              R"(["auth","abc"])", "abc", ""})
        EXPECT_EQ(LiveAuthToken(other), "") << other;
}

TEST(ConsoleGate, WrongTokensAreCountedPerAddressForAMinuteWithinABound) {
    LoginFailures failures;
    auto t = LoginFailures::Clock::now();
    // The first kPerPeer failures are Counted. The next one is JustOver, said once, and later ones
    // are Over while the minute lasts.
    for (std::size_t i = 0; i < LoginFailures::kPerPeer; ++i)
        EXPECT_EQ(failures.Add("127.0.0.1", t), LoginFailures::Verdict::Counted);
    EXPECT_EQ(failures.Add("127.0.0.1", t), LoginFailures::Verdict::JustOver);
    EXPECT_EQ(failures.Add("127.0.0.1", t + 1s), LoginFailures::Verdict::Over) << "said once";
    EXPECT_EQ(failures.Add("127.0.0.2", t + 1s), LoginFailures::Verdict::Counted) << "another address";
    // By t + 61s the earlier failures of this address have aged out.
    EXPECT_EQ(failures.Add("127.0.0.1", t + 61s), LoginFailures::Verdict::Counted) << "a minute later";
    EXPECT_EQ(failures.Count("127.0.0.2", t + 62s), 0u);

    // A thousand addresses at once must not grow the table beyond kPeers.
    for (int i = 0; i < 1000; ++i) failures.Add("10.0.0." + std::to_string(i), t + 70s);
    EXPECT_LE(failures.Peers(), LoginFailures::kPeers);
}

}  // namespace
}  // namespace lanxi::console
