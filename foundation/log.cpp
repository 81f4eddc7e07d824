#include "foundation/log.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace lanxi {

namespace {

struct LogState {
    std::mutex sinkMutex;  // guards `sink`
    std::shared_ptr<const LogSink> sink;
    std::mutex writeMutex;  // one entry at a time reaches the sink
    // Above Error while no sink is installed, so a disabled log costs one atomic load.
    std::atomic<int> minimum{static_cast<int>(LogLevel::Error) + 1};
};

LogState& State() {
    static LogState state;
    return state;
}

void AppendHex(std::string& out, unsigned char byte) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

}  // namespace

void SetLogSink(LogSink sink, LogLevel minimum) {
    LogState& state = State();
    std::lock_guard lock(state.sinkMutex);
    if (sink) {
        state.sink = std::make_shared<const LogSink>(std::move(sink));
        state.minimum = static_cast<int>(minimum);
    } else {
        state.sink.reset();
        state.minimum = static_cast<int>(LogLevel::Error) + 1;
    }
}

bool LogEnabled(LogLevel level) {
    return static_cast<int>(level) >= State().minimum.load(std::memory_order_relaxed);
}

void Log(LogLevel level, std::string_view area, std::string_view text) {
    if (!LogEnabled(level)) return;
    LogState& state = State();
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard lock(state.sinkMutex);
        sink = state.sink;
    }
    if (!sink) return;
    const std::string visibleArea = VisibleLogText(area);
    const std::string visibleText = VisibleLogText(text);
    std::lock_guard lock(state.writeMutex);
    try {
        (*sink)(level, visibleArea, visibleText);
    } catch (...) {
        // A failing sink must not take the caller (often a worker thread) down with it.
    }
}

std::string VisibleLogText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x81 && byte <= 0xFE && i + 1 < text.size()) {
            const auto trail = static_cast<unsigned char>(text[i + 1]);
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
                out += text.substr(i, 2);
                ++i;
                continue;
            }
        }
        // A stray high byte would make the sink's character conversion guess; C1 controls
        // (0x80-0x9F) can only appear that way in GBK text.
        if (byte == '\t' || (byte >= 0x20 && byte < 0x7F)) out += static_cast<char>(byte);
        else AppendHex(out, byte);
    }
    return out;
}

char LogLevelLetter(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return 'D';
        case LogLevel::Info: return 'I';
        case LogLevel::Warning: return 'W';
        case LogLevel::Error: return 'E';
    }
    return '?';
}

std::string FormatLogLine(LogLevel level, std::string_view area, std::string_view text) {
    std::string line;
    line.reserve(area.size() + text.size() + 4);
    line += LogLevelLetter(level);
    line += ' ';
    line += VisibleLogText(area);
    line += ": ";
    line += VisibleLogText(text);
    return line;
}

}  // namespace lanxi
