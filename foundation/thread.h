#pragma once
// Threads and waits. The core's entry points are never called on a screen's own thread, so a
// wait here is always a plain sleep: no event loop is ever kept running from the core.

#include <functional>
#include <thread>

namespace lanxi {

// Waits `milliseconds`; 0 or less returns at once.
void PumpingSleep(int milliseconds);

// The thread a screen serves its windows on (a default id: none). The screen sets it when it
// is made and clears it when it goes.
void SetUiThread(std::thread::id id);
// At the top of every entry point of the core: each may wait on the network or the disk, and
// on the UI thread that wait would freeze every window. Such a call is a fault of the front
// end, never a state to live with: it is logged and ends the program at once, with a message
// that names the entry point.
void RefuseUiThread(const char* entryPoint);

// Runs routine(argument) on a new thread and hands the thread to the caller, who joins or
// detaches it. An exception escaping the routine ends only that routine.
std::thread StartThread(std::function<void(int)> routine, int argument);

}  // namespace lanxi
