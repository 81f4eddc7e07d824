#pragma once
// The robot's log: a level, an area ("http", "plugins", "send", "session", "files") and a
// line of text. A front end installs one process-wide sink; without one nothing is written.
// Logged text often comes from the network, so control characters never reach the sink:
// one entry always stays one line.

#include <functional>
#include <string>
#include <string_view>

namespace lanxi {

enum class LogLevel { Debug, Info, Warning, Error };

// Receives every entry at or above the minimum level, already made visible (see
// VisibleLogText). Calls are serialised: a sink never runs twice at once. A sink must not log.
using LogSink = std::function<void(LogLevel level, std::string_view area, std::string_view text)>;

// Installs `sink` for the whole process with its minimum level; an empty sink removes it.
void SetLogSink(LogSink sink, LogLevel minimum = LogLevel::Warning);
// True when an entry of `level` would reach a sink (lets callers skip building the text).
bool LogEnabled(LogLevel level);

void Log(LogLevel level, std::string_view area, std::string_view text);
inline void LogDebug(std::string_view area, std::string_view text) { Log(LogLevel::Debug, area, text); }
inline void LogInfo(std::string_view area, std::string_view text) { Log(LogLevel::Info, area, text); }
inline void LogWarning(std::string_view area, std::string_view text) { Log(LogLevel::Warning, area, text); }
inline void LogError(std::string_view area, std::string_view text) { Log(LogLevel::Error, area, text); }

// `text` (GBK) with every C0 control character but TAB, DEL, and every byte that is not part
// of a well-formed GBK character written as "\xNN"; double-byte characters pass unchanged.
std::string VisibleLogText(std::string_view text);
// "D", "I", "W" or "E".
char LogLevelLetter(LogLevel level);
// One line as a terminal or a test shows it: "W http: text", without a line end.
std::string FormatLogLine(LogLevel level, std::string_view area, std::string_view text);

}  // namespace lanxi
