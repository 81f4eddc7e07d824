/*
 * Writes log entries to standard error as UTF-8 lines, each prefixed with its syslog priority when
 * standard error is the journal's stream. InstallStandardLog checks that once and installs the
 * sink with a level threshold.
 */
#include "app/log_sink.h"

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/charsets.h"

namespace lanxi {

namespace {

// The syslog priority the journal reads from a line's "<N>" prefix.
char Priority(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return '7';
    case LogLevel::Info:
        return '6';
    case LogLevel::Warning:
        return '4';
    case LogLevel::Error:
        return '3';
    }
    // Reached only by a value outside the four levels, which is then written at the info priority.
    return '6';
}

}  // namespace

// Any failure gives false: no variable, a value not of the form DEVICE:INODE, or fstat failing.
// Lines then go out without a priority prefix.
bool StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    if (::fstat(STDERR_FILENO, &info) != 0) return false;
    return static_cast<unsigned long long>(info.st_dev) == device &&
           static_cast<unsigned long long>(info.st_ino) == inode;
}

LogSink StandardLogSink(std::FILE* out, bool journalPriorities) {
    return [out, journalPriorities](LogLevel level, std::string_view area, std::string_view text) {
        std::string line;
        if (journalPriorities) line = std::string{'<', Priority(level), '>'};
        // The core's text is GBK; a terminal and the journal read UTF-8.
        line += GbkToUtf8(FormatLogLine(level, area, text));
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out);
        // Flushed after every line, so each entry reaches the terminal or journal as it is
        // written.
        std::fflush(out);
    };
}

void InstallStandardLog(bool verbose) {
    // Verbose lets everything through; otherwise only warnings and errors pass.
    SetLogSink(StandardLogSink(stderr, StandardErrorIsJournal()), verbose ? LogLevel::Debug : LogLevel::Warning);
}

}  // namespace lanxi
