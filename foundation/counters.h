#pragma once
// A few process-wide counters the core bumps where something happens that no return value
// carries (a failed poll, a plugin call and how long it took); a front end reads them for its
// figures. Relaxed atomics: a bump costs one instruction and never waits.

#include <array>
#include <cstddef>
#include <cstdint>

namespace lanxi::counters {

enum Counter : std::size_t { PollFailures, PluginCalls, PluginFailures, kCounters };

void Add(Counter counter, std::uint64_t n = 1);
std::uint64_t Get(Counter counter);

// The round-trip times of plugin calls, in buckets with these upper bounds (milliseconds),
// the last one open-ended.
inline constexpr std::array<double, 8> kPluginBucketsMs = {1, 5, 10, 50, 100, 500, 1000, 5000};
void ObservePluginMs(double ms);
struct Histogram {
    std::array<std::uint64_t, kPluginBucketsMs.size() + 1> counts{};  // not cumulative
    double sumMs = 0;
    std::uint64_t count = 0;
};
Histogram PluginRoundTrip();

}  // namespace lanxi::counters
