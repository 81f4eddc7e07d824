#pragma once
// The running robot's figures for a scraper: events by kind, replies by source, sends by
// outcome, failed polls, the session's state, plugin calls with their round-trip times, and
// resident memory, in the Prometheus text format.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "outgoing/send.h"

namespace lanxi {

// The source families of a reply, from the source text the send log shows.
enum class ReplySource : std::size_t {
    Command,
    Help,
    Plugin,
    Keyword,
    Default,
    GroupRule,
    Shake,
    Person,
    Other,
    kCount
};
ReplySource ReplySourceOf(std::string_view source);
const char* ReplySourceName(ReplySource source);

// Bumped on the robot's own threads: relaxed atomics only.
class RobotMetrics {
public:
    // `kind` is the channel's EventKind number.
    void CountEvent(int kind);
    void CountReply(std::string_view source);

    std::uint64_t Events(int kind) const;
    std::uint64_t Replies(ReplySource source) const;

private:
    std::array<std::atomic<std::uint64_t>, 16> m_events{};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(ReplySource::kCount)> m_replies{};
};

struct MetricsView {
    const RobotMetrics* robot = nullptr;
    SendCounts sends;
    bool online = false;    // a channel session is open
    bool answering = true;  // the service answers the polls
};

// The whole exposition, ending in a line break.
std::string MetricsText(const MetricsView& view);

// Resident memory of this process in bytes (0 when /proc cannot be read).
std::uint64_t ResidentBytes();

}  // namespace lanxi
