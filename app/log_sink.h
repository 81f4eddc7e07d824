#pragma once
// The one log sink of both front ends: every entry a line on standard error, where a terminal
// shows it and a service or session manager's journal keeps it.

#include <cstdio>

#include "foundation/log.h"

namespace lanxi {

// Installs the sink writing to standard error: warnings and errors, everything with `verbose`.
// When standard error is the journal's own stream (JOURNAL_STREAM names it), each line starts
// with its syslog priority ("<4>" for a warning), so that the journal keeps the levels.
void InstallStandardLog(bool verbose);

// The sink InstallStandardLog installs, writing to `out` (tests give their own file).
LogSink StandardLogSink(std::FILE* out, bool journalPriorities);

// Whether standard error is the stream that JOURNAL_STREAM ("DEVICE:INODE") names.
bool StandardErrorIsJournal();

}  // namespace lanxi
