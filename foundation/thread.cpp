#include "foundation/thread.h"

#include <memory>
#include <mutex>

namespace lanxi {

namespace {

struct PumpState {
    std::mutex mutex;
    std::shared_ptr<const PumpHook> hook;
    std::thread::id owner;
};

PumpState& Pump() {
    static PumpState state;
    return state;
}

// The installed hook when the caller is its thread, else null.
std::shared_ptr<const PumpHook> HookForThisThread() {
    PumpState& state = Pump();
    std::lock_guard lock(state.mutex);
    if (!state.hook || state.owner != std::this_thread::get_id()) return nullptr;
    return state.hook;
}

}  // namespace

void SetPumpHook(PumpHook hook) {
    PumpState& state = Pump();
    std::lock_guard lock(state.mutex);
    if (hook) {
        state.hook = std::make_shared<const PumpHook>(std::move(hook));
        state.owner = std::this_thread::get_id();
    } else {
        state.hook.reset();
        state.owner = {};
    }
}

bool OnPumpingThread() { return HookForThisThread() != nullptr; }

void PumpFor(std::chrono::milliseconds maxWait) {
    if (maxWait.count() <= 0) return;
    if (auto hook = HookForThisThread()) (*hook)(maxWait);
    else std::this_thread::sleep_for(maxWait);
}

void PumpingSleep(int milliseconds) {
    if (milliseconds <= 0) return;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    auto hook = HookForThisThread();
    if (!hook) {
        std::this_thread::sleep_until(deadline);
        return;
    }
    // The hook may return early when an event arrives; keep pumping until the time is up.
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        (*hook)(left);
    }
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
