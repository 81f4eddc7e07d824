/*
 * Records the thread that serves the windows and aborts any core entry point called on it;
 * otherwise gives plain sleeps and starts threads whose routine cannot throw past the thread.
 * Until SetUiThread stores a real id, no running thread matches the default id, so nothing is
 * refused.
 */
#include "foundation/thread.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/log.h"

namespace lanxi {

namespace {

// Atomic because the screen writes it while worker threads read it.
std::atomic<std::thread::id> g_uiThread{};

}  // namespace

void SetUiThread(std::thread::id id) { g_uiThread.store(id, std::memory_order_release); }

void RefuseUiThread(const char* entryPoint) {
    if (std::this_thread::get_id() != g_uiThread.load(std::memory_order_acquire)) return;
    const std::string text =
        std::string(entryPoint) + " was called on the UI thread, where it would freeze the windows";
    LogError("thread", text);
    std::fprintf(stderr, "lanxi: %s\n", text.c_str());
    std::abort();
}

// Negative or zero waits skip sleep_for altogether.
void PumpingSleep(int milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::thread StartThread(std::function<void(int)> routine, int argument) {
    return std::thread([routine = std::move(routine), argument] {
        try {
            routine(argument);
        } catch (...) {
            // Nothing may cross the thread boundary; the routine's work simply ends here.
        }
    });
}

}  // namespace lanxi
