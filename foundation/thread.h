#pragma once
// Threads and waits. The core's entry points are never called on a screen's own thread, so a
// wait here is always a plain sleep: no event loop is ever kept running from the core.

#include <functional>
#include <thread>

namespace lanxi {

// Waits `milliseconds`; 0 or less returns at once.
void PumpingSleep(int milliseconds);

// Runs routine(argument) on a new thread and hands the thread to the caller, who joins or
// detaches it. An exception escaping the routine ends only that routine.
std::thread StartThread(std::function<void(int)> routine, int argument);

}  // namespace lanxi
