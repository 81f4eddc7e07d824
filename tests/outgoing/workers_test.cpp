/*
 * Tests SendWorkers, which take jobs from an OutgoingQueue and hand each to a performer callback,
 * and JobPerformer wired to the real sender and Contacts against a scripted server. The worker
 * tests count how often and on which threads each job ran, check start order with a single worker,
 * and check that Stop leaves later jobs queued. SendRig chains queue, workers, performer, then
 * either MessageSender or Contacts::FillRow, which writes to a recording screen.
 */
#include "outgoing/workers.h"

#include <atomic>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "contacts/contacts.h"
#include "support/channel_fake.h"
#include "support/recording_screen.h"
#include "support/wait.h"

namespace lanxi {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

TEST(SendWorkers, ThousandJobsFromTwoThreadsEachPerformedOnceOnFiveThreads) {
    OutgoingQueue queue;
    std::mutex mutex;
    std::map<std::string, int> performed;
    std::set<std::thread::id> threads;
    // The callback is called from worker threads, so every access to performed and threads goes
    // through mutex.
    SendWorkers workers(queue, [&](const OutgoingJob& job) {
        std::lock_guard lock(mutex);
        ++performed[job.target];
        threads.insert(std::this_thread::get_id());
    });
    workers.Start(5, 0);
    // Targets a0 to a499 and b0 to b499 are all distinct, so when each job runs exactly once the
    // map ends with 1000 keys, each at 1.
    std::thread a([&] { for (int i = 0; i < 500; ++i) queue.Enqueue(JobKind::FriendText, "a" + std::to_string(i), "x"); });
    std::thread b([&] { for (int i = 0; i < 500; ++i) queue.Enqueue(JobKind::GroupText, "b" + std::to_string(i), "y"); });
    a.join();
    b.join();
    // The wait stops at a total of 1000; the exact checks after Stop then catch a job run twice or
    // skipped.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        int total = 0;
        for (auto& [target, n] : performed) total += n;
        return total >= 1000;
    }, 10s, "a thousand jobs performed"));
    workers.Stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(performed.size(), 1000u);
    for (auto& [target, n] : performed) EXPECT_EQ(n, 1) << target;
    // Five workers may use at most five distinct thread ids.
    EXPECT_LE(threads.size(), 5u) << "a worker keeps its thread from job to job";
}

TEST(SendWorkers, JobsStartInQueueOrderAndAnIdleWorkerWakes) {
    OutgoingQueue queue;
    // All twenty jobs are queued before any worker starts, so order can only come from how the
    // queue hands them out.
    for (int i = 0; i < 20; ++i) queue.Enqueue(JobKind::FriendText, std::to_string(i), "");
    std::mutex mutex;
    std::vector<int> order;
    SendWorkers workers(queue, [&](const OutgoingJob& job) {
        std::lock_guard lock(mutex);
        order.push_back(std::stoi(job.target));
    });
    workers.Start(1, 0);  // one worker, so the start order is also the finish order
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 20;
    }, 10s, "twenty jobs performed"));
    // The worker now waits on the empty queue; a new job is still taken.
    queue.Enqueue(JobKind::FriendText, "20", "");
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 21;
    }, 10s, "the job queued later taken by the idle worker"));
    workers.Stop();
    // Jobs 0 to 20 in order, the late one included.
    for (int i = 0; i < 21; ++i) EXPECT_EQ(order[i], i);
}

TEST(SendWorkers, StopLeavesQueuedJobsAndEndsEveryThread) {
    OutgoingQueue queue;
    std::atomic<int> performed{0};
    {
        SendWorkers workers(queue, [&](const OutgoingJob&) { ++performed; });
        workers.Start(5, 0);
        // Stop runs before anything is queued, so the job below finds no worker.
        workers.Stop();
        queue.Enqueue(JobKind::FriendText, "1", "late");
        // Gives a worker that is wrongly still running time to take the job before the destructor
        // runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(performed.load(), 0);
    // The late job is still in the queue, neither taken nor dropped.
    EXPECT_FALSE(queue.Empty());
}

// The real performer against the scripted server.
struct SendRig {
    test::ChannelFake fake;
    // hosts is initialised from the fake declared above it; the members are built in declaration
    // order, so this order matters.
    Endpoints hosts = fake.Hosts();
    WebSession session;
    SettingsHolder settings;
    PictureList pictures;
    test::RecordingScreen screen;
    MessageSender sender{session, hosts, settings, pictures};
    OutgoingQueue queue;
    Contacts contacts{session, hosts, queue, screen};
    JobPerformer performer{settings, sender, [this](const OutgoingJob& job) { contacts.FillRow(job); }};
    // Declared last, so the performer and everything it calls already exist when the workers are
    // built.
    SendWorkers workers{queue, [this](const OutgoingJob& job) { performer.Perform(job); }};

    SendRig() {
        // Gives the session the client id, psessionid and vfwebqq that the sends and lookups read.
        session.Update([](SessionTexts& t) {
            t.ClientId = "5555";
            t.Psessionid = "PS1";
            t.Vfwebqq = "VF";
        });
    }
};

TEST(RowFills, AtMostFiveLookupsAtOnceAndCellsFilled) {
    SendRig rig;
    // A 50 ms delay per lookup keeps several in flight at once, so the maximum in-flight count
    // tells something about concurrency.
    rig.fake.SetLookupDelay(50);
    // Row 7 is a friend row, and its column-1 cell shows up at screen row 6.
    rig.fake.FailLookup("u7");
    // Odd rows become friend fills and even rows group fills, ten of each; row numbers start at 1,
    // screen rows at 0.
    for (int row = 1; row <= 20; ++row) {
        rig.queue.Enqueue(row % 2 ? JobKind::FriendRowFill : JobKind::GroupRowFill, std::to_string(row),
                          "u" + std::to_string(row), "名字" + std::to_string(row));
    }
    rig.workers.Start(5, 0);
    // Each row fills columns 1 and 2, so twenty rows make forty cells.
    ASSERT_TRUE(WaitUntil([&] { return rig.screen.Cells().size() == 40; }, 10s, "forty cells filled"));
    rig.workers.Stop();

    EXPECT_EQ(rig.fake.Lookups(), 20);
    EXPECT_LE(rig.fake.MaxLookupsInFlight(), 5);
    EXPECT_GE(rig.fake.MaxLookupsInFlight(), 2);
    std::map<std::pair<int, int>, test::RecordingScreen::Cell> cells;
    for (const auto& c : rig.screen.Cells()) cells.emplace(std::make_pair(c.row, c.column), c);
    EXPECT_EQ(cells.at({0, 1}).list, ContactList::Friends);
    EXPECT_EQ(cells.at({0, 1}).text, "1u1");
    EXPECT_EQ(cells.at({0, 2}).text, "名字1");
    EXPECT_EQ(cells.at({1, 1}).list, ContactList::Groups);
    EXPECT_EQ(cells.at({6, 1}).text, "") << "a failed lookup writes an empty cell";
    auto lookups = rig.fake.RequestsTo("/api/get_friend_uin2");
    int groupMode = 0;
    for (const auto& r : lookups) groupMode += r.target.find("&type=4&") != std::string::npos;
    // Only the ten group rows ask with type=4.
    EXPECT_EQ(groupMode, 10);
}

// With auto-reply off, the three text kinds and an unknown kind 99 send nothing; the single row
// fill still writes its two cells.
TEST(JobPerformer, AutoReplyOffDropsTextsButFillsRows) {
    SendRig rig;
    RobotSettings off;
    off.AutoReply = false;
    rig.settings.Publish(off);
    rig.performer.Perform({JobKind::FriendText, "1", "hi", "", {}});
    rig.performer.Perform({JobKind::GroupText, "2", "hi", "3", {}});
    rig.performer.Perform({JobKind::TempText, "4", "hi", "5", {}});
    rig.performer.Perform({JobKind::FriendRowFill, "1", "u1", "nick", {}});
    rig.performer.Perform({static_cast<JobKind>(99), "1", "u1", "nick", {}});
    EXPECT_TRUE(rig.fake.RequestsTo("/channel/").empty());
    EXPECT_EQ(rig.screen.Cells().size(), 2u);
}

}  // namespace
}  // namespace lanxi
