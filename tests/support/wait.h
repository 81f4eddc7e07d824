#pragma once
// Waiting in a test for what another thread or process brings about, with a deadline and a
// failure that says what never came:
//
//   ASSERT_TRUE(WaitUntil([&] { return Sim().Sends().size() == 3; }, 10s, "three sends recorded"));

#include <chrono>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace lanxi::test {

// Asks `condition` every few milliseconds until it holds or `deadline` has passed; it is asked
// once more at the deadline, so a slow machine never fails a condition that came true late.
template <typename Predicate>
::testing::AssertionResult WaitUntil(Predicate&& condition, std::chrono::milliseconds deadline,
                                     std::string_view wanted) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (condition()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wanted: " << wanted << " (not within " << deadline.count() << " ms)";
}

}  // namespace lanxi::test
