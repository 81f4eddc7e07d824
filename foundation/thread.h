#pragma once
// Threads and waits. The UI front end installs a pump hook so that waits on its own thread
// keep windows responsive; on every other thread (and without a hook) a wait is a plain sleep.

#include <chrono>
#include <functional>
#include <thread>

namespace lanxi {

// Dispatches the UI's pending events, waiting up to `maxWait` for one to arrive.
using PumpHook = std::function<void(std::chrono::milliseconds maxWait)>;

// Installs `hook` for the calling thread, which becomes the UI thread; an empty hook removes it.
void SetPumpHook(PumpHook hook);
// True when the calling thread is the one that installed the pump hook.
bool OnPumpingThread();
// Runs the hook once for up to `maxWait` on the pumping thread; elsewhere sleeps `maxWait`.
void PumpFor(std::chrono::milliseconds maxWait);

// Waits `milliseconds`, dispatching UI events meanwhile on the pumping thread.
// 0 or less returns at once.
void PumpingSleep(int milliseconds);

// Runs routine(argument) on a new thread and hands the thread to the caller, who joins or
// detaches it. An exception escaping the routine ends only that routine.
std::thread StartThread(std::function<void(int)> routine, int argument);

}  // namespace lanxi
