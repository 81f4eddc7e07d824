#pragma once
// The desktop tests' one wait: the event loop keeps running (queued signals, timers, the
// core's answers hopping back) until the condition holds or the time is up.

#include <functional>

namespace lanxi::ui::test {

bool WaitUntil(const std::function<bool()>& done, int ms = 20000);

}  // namespace lanxi::ui::test
