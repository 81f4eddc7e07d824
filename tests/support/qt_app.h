#pragma once
// The desktop tests' one program set-up and one wait: a QApplication on Qt's offscreen
// platform, message boxes answered from a queue instead of waiting for a click, and an event
// loop kept running (queued signals, timers, the core's answers hopping back) until what a
// test waits for has happened.

#include <functional>

namespace lanxi::test {

// Runs every test of the program inside one QApplication; main() of a desktop test program.
int RunQtTests(int argc, char** argv);

// Processes UI events until `done` holds or `timeoutMs` has passed; false on the deadline.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000);

}  // namespace lanxi::test
