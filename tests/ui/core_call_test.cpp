// The desktop's one way to the core: calls run one after another off the UI thread, their
// results come back on it, and the end of a caller drops or finishes what is still queued.

#include "ui/core_call.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "support/qt_app.h"

namespace lanxi::ui {
namespace {

using lanxi::test::PumpUntil;

TEST(CoreCaller, RunsCallsInOrderOffTheUiThreadAndHandsResultsBackOnIt) {
    QObject owner;
    CoreCaller caller(&owner);
    std::vector<int> results;
    std::atomic<bool> offUiThread{true};
    for (int i = 0; i < 5; ++i)
        caller.Call(
            [&, i] {
                if (QThread::currentThread() == owner.thread()) offUiThread = false;
                return i;
            },
            [&](int result) {
                EXPECT_EQ(QThread::currentThread(), owner.thread());
                results.push_back(result);
            });
    ASSERT_TRUE(PumpUntil([&] { return results.size() == 5; }));
    EXPECT_EQ(results, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(offUiThread);
    EXPECT_TRUE(caller.Idle());
}

TEST(CoreCaller, AtItsEndTheQueueIsDroppedOrFinishedAndNoResultArrives) {
    struct Case {
        const char* name;
        CoreCaller::AtStop atStop;
        int ran;  // of the three calls: one under way, two queued
    };
    const Case cases[] = {
        {"a window drops its queued calls", CoreCaller::AtStop::DropQueued, 1},
        {"the desktop finishes its queued calls", CoreCaller::AtStop::FinishQueued, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject owner;
        auto caller = std::make_unique<CoreCaller>(&owner, c.atStop);
        std::atomic<int> ran{0};
        std::atomic<bool> started{false}, release{false};
        int delivered = 0;
        caller->Call(
            [&] {
                started = true;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return ++ran;
            },
            [&](int) { ++delivered; });
        for (int i = 0; i < 2; ++i) caller->Call([&] { return ++ran; }, [&](int) { ++delivered; });
        ASSERT_TRUE(PumpUntil([&] { return started.load(); }));
        // The first call ends only once the caller is being destroyed (which joins it).
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            release = true;
        });
        caller.reset();
        releaser.join();
        EXPECT_EQ(ran.load(), c.ran);
        PumpUntil([] { return false; }, 50);
        EXPECT_EQ(delivered, 0) << "a result after the caller's end reaches nobody";
    }
}

}  // namespace
}  // namespace lanxi::ui
