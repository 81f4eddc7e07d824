#include "foundation/thread.h"

#include <chrono>

namespace lanxi {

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
