/*
 * Collects the robot's counters and renders them in the Prometheus text format. RobotMetrics keeps
 * per-kind event counts and per-source reply counts as relaxed atomics, and ReplySourceOf sorts a
 * send's source text into a family by its prefix. MetricsText reads one MetricsView together with
 * the process-wide counters and the plugin round-trip histogram. It writes each family's HELP and
 * TYPE lines followed by its samples.
 */
#include "app/metrics.h"

#include <unistd.h>
#include <cstdio>

#include "channel/events.h"
#include "foundation/counters.h"

namespace lanxi {

namespace {

struct KindName {
    int kind;
    const char* name;
};
// Every kind the channel routes.
constexpr KindName kEventKinds[] = {
    {static_cast<int>(EventKind::Message), "friend_message"},
    {static_cast<int>(EventKind::GroupMessage), "group_message"},
    {static_cast<int>(EventKind::TempMessage), "temporary_message"},
    {static_cast<int>(EventKind::GroupSystem), "group_notice"},
    {static_cast<int>(EventKind::Shake), "shake"},
    {static_cast<int>(EventKind::GroupWebMessage), "group_web_message"},
};

// For a text shorter than the prefix, substr yields the whole text, so the comparison fails
// instead of throwing.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Writes the two header lines that every family needs ahead of its samples.
void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void Sample(std::string& out, const std::string& name, std::uint64_t value) {
    out += name;
    out += ' ';
    out += std::to_string(value);
    out += '\n';
}

}  // namespace

// Each prefix is tested in turn, and the first match wins; an empty source counts as Person.
// Example: "keyword hello" is Keyword, "member notice" is GroupRule, and "auto" falls to Other.
ReplySource ReplySourceOf(std::string_view source) {
    if (source.empty()) return ReplySource::Person;
    if (StartsWith(source, "command ")) return ReplySource::Command;
    if (StartsWith(source, "help text")) return ReplySource::Help;
    if (StartsWith(source, "plugin ")) return ReplySource::Plugin;
    if (StartsWith(source, "keyword ")) return ReplySource::Keyword;
    if (StartsWith(source, "default reply")) return ReplySource::Default;
    if (StartsWith(source, "group rule") || StartsWith(source, "member notice")) return ReplySource::GroupRule;
    if (StartsWith(source, "shake reply")) return ReplySource::Shake;
    return ReplySource::Other;
}

const char* ReplySourceName(ReplySource source) {
    static constexpr const char* kNames[] = {"command",    "help",  "plugin", "keyword", "default",
                                             "group_rule", "shake", "person", "other"};
    // The names follow the enum's order, so a new ReplySource needs its name added at the same
    // place. kCount itself has no name and must not be passed.
    return kNames[static_cast<std::size_t>(source)];
}

void RobotMetrics::CountEvent(int kind) {
    // Kind numbers outside the 16 slots are dropped rather than counted.
    if (kind >= 0 && static_cast<std::size_t>(kind) < m_events.size())
        m_events[kind].fetch_add(1, std::memory_order_relaxed);
}

void RobotMetrics::CountReply(std::string_view source) {
    m_replies[static_cast<std::size_t>(ReplySourceOf(source))].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t RobotMetrics::Events(int kind) const {
    if (kind < 0 || static_cast<std::size_t>(kind) >= m_events.size()) return 0;
    return m_events[kind].load(std::memory_order_relaxed);
}

std::uint64_t RobotMetrics::Replies(ReplySource source) const {
    return m_replies[static_cast<std::size_t>(source)].load(std::memory_order_relaxed);
}

std::uint64_t ResidentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    unsigned long long size = 0, resident = 0;
    int read = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    if (read != 2) return 0;
    // The second field of statm is the resident size in pages. For example, 2500 pages of 4096
    // bytes give 10240000 bytes.
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::string MetricsText(const MetricsView& view) {
    std::string out;
    out.reserve(4096);
    Family(out, "lanxi_events_total", "counter", "Events the robot received from the service, by kind.");
    for (const KindName& k : kEventKinds) {
        Sample(out, std::string("lanxi_events_total{kind=\"") + k.name + "\"}",
               view.robot ? view.robot->Events(k.kind) : 0);
    }
    Family(out, "lanxi_replies_total", "counter", "Messages queued for sending, by what made the robot send them.");
    for (std::size_t i = 0; i < static_cast<std::size_t>(ReplySource::kCount); ++i) {
        auto source = static_cast<ReplySource>(i);
        Sample(out, std::string("lanxi_replies_total{source=\"") + ReplySourceName(source) + "\"}",
               view.robot ? view.robot->Replies(source) : 0);
    }
    Family(out, "lanxi_sends_total", "counter", "Send requests by outcome.");
    Sample(out, "lanxi_sends_total{outcome=\"accepted\"}", view.sends.accepted);
    Sample(out, "lanxi_sends_total{outcome=\"refused\"}", view.sends.refused);
    Sample(out, "lanxi_sends_total{outcome=\"failed\"}", view.sends.failed);
    Family(out, "lanxi_poll_failures_total", "counter", "Polls that failed or got an unusable answer.");
    Sample(out, "lanxi_poll_failures_total", counters::Get(counters::PollFailures));
    Family(out, "lanxi_session_online", "gauge", "1 while a channel session is open.");
    Sample(out, "lanxi_session_online", view.online ? 1 : 0);
    Family(out, "lanxi_session_answering", "gauge", "0 while the service has stopped answering the polls.");
    Sample(out, "lanxi_session_answering", view.answering ? 1 : 0);
    Family(out, "lanxi_plugin_calls_total", "counter", "Messages handed to a plugin.");
    Sample(out, "lanxi_plugin_calls_total", counters::Get(counters::PluginCalls));
    Family(out, "lanxi_plugin_failures_total", "counter", "Plugins that failed and were left out.");
    Sample(out, "lanxi_plugin_failures_total", counters::Get(counters::PluginFailures));
    Family(out, "lanxi_plugin_call_seconds", "histogram", "Round-trip time of a plugin call.");
    counters::Histogram h = counters::PluginRoundTrip();
    std::uint64_t cumulative = 0;
    char bound[32];
    // The histogram's per-bucket counts are added up as the buckets go, because Prometheus buckets
    // are cumulative: counts 3, 2 and 1 are written as 3, 5 and 6. Bounds are kept in milliseconds
    // and printed in seconds, so a bound of 250 ms is written as le="0.25".
    for (std::size_t i = 0; i < counters::kPluginBucketsMs.size(); ++i) {
        cumulative += h.counts[i];
        std::snprintf(bound, sizeof bound, "%g", counters::kPluginBucketsMs[i] / 1000.0);
        Sample(out, std::string("lanxi_plugin_call_seconds_bucket{le=\"") + bound + "\"}", cumulative);
    }
    // The +Inf bucket is the total count, which also includes calls above the last bound.
    Sample(out, "lanxi_plugin_call_seconds_bucket{le=\"+Inf\"}", h.count);
    char sum[48];
    // The sum is kept in milliseconds and written in seconds with six decimals.
    std::snprintf(sum, sizeof sum, "%.6f", h.sumMs / 1000.0);
    out += "lanxi_plugin_call_seconds_sum ";
    out += sum;
    out += '\n';
    Sample(out, "lanxi_plugin_call_seconds_count", h.count);
    Family(out, "lanxi_resident_memory_bytes", "gauge", "Resident memory of the robot's process.");
    Sample(out, "lanxi_resident_memory_bytes", ResidentBytes());
    return out;
}

}  // namespace lanxi
