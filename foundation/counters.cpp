/*
 * Keeps the counters and the plugin round-trip histogram in relaxed atomics that any thread may
 * bump or read without waiting; the histogram read loads each value separately, so it is not one
 * snapshot.
 */
#include "foundation/counters.h"

#include <atomic>

namespace lanxi::counters {
namespace {

std::array<std::atomic<std::uint64_t>, kCounters> g_counters{};
std::array<std::atomic<std::uint64_t>, kPluginBucketsMs.size() + 1> g_buckets{};
// Microseconds, so that the sum stays an integer atomic.
std::atomic<std::uint64_t> g_sumMicros{0};

}  // namespace

void Add(Counter counter, std::uint64_t n) { g_counters[counter].fetch_add(n, std::memory_order_relaxed); }

std::uint64_t Get(Counter counter) { return g_counters[counter].load(std::memory_order_relaxed); }

void ObservePluginMs(double ms) {
    // A negative or NaN time counts as zero, because NaN fails every comparison.
    if (!(ms >= 0)) ms = 0;
    // Picks the first bucket whose bound is at least ms: 7 ms passes 1 and 5 and lands in bucket 2
    // (bound 10), and anything above 5000 goes to the extra last bucket.
    std::size_t bucket = 0;
    while (bucket < kPluginBucketsMs.size() && ms > kPluginBucketsMs[bucket]) ++bucket;
    g_buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    g_sumMicros.fetch_add(static_cast<std::uint64_t>(ms * 1000), std::memory_order_relaxed);
}

Histogram PluginRoundTrip() {
    Histogram h;
    for (std::size_t i = 0; i < g_buckets.size(); ++i) {
        h.counts[i] = g_buckets[i].load(std::memory_order_relaxed);
        h.count += h.counts[i];
    }
    h.sumMs = static_cast<double>(g_sumMicros.load(std::memory_order_relaxed)) / 1000.0;
    return h;
}

}  // namespace lanxi::counters
