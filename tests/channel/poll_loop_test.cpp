/*
 * Tests PollLoop against a fake channel server. Start runs a thread that sends GET requests to
 * `/channel/poll2`, and Stop ends it and leaves `closing` set. Each answer's elements are handed
 * on last first. A kick takes the session offline, shows one notice and sets status 6. Every other
 * routed element goes to the callback, which LoopRig wires to a real EventRouter. HandleAnswer is
 * also called directly, on the test thread, to check single answers without timing. Polling pauses
 * while the session is offline, and the pause between polls grows while answers come back empty at
 * once.
 */
#include "channel/poll_loop.h"

#include <gtest/gtest.h>

#include "foundation/regex.h"
#include "channel/router.h"
#include "support/channel_fake.h"
#include "support/recording_handlers.h"
#include "support/recording_screen.h"
#include "support/wait.h"

namespace lanxi {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

using test::RecordingHandlers;
using test::RecordingScreen;

// The text is followed by a space and the closing quote, so the friend cut hands on `text + "
// \""`, for example `A \"`.
std::string FriendElement(const std::string& uin, const std::string& text) {
    return R"({"poll_type":"message","value":{"msg_id":1,"from_uin":)" + uin +
           R"(,"to_uin":9,"msg_type":9,"content":[["font",{"size":10,"color":"000000","style":[0,0,0],"name":"\u5B8B\u4F53"}],")" +
           text + R"( "]}})";
}
const std::string kKickElement =
    R"({"poll_type":"kick_message","value":{"way":"do_poll","show_reason":1,"reason":"\u60A8"}})";

// Joins elements with bare commas inside a retcode 0 `result` array, for example
// `{"retcode":0,"result":[e1,e2]}`.
std::string Answer(const std::vector<std::string>& elements) {
    std::string out = R"({"retcode":0,"result":[)";
    for (std::size_t i = 0; i < elements.size(); ++i) out += (i ? "," : "") + elements[i];
    return out + "]}";
}

// The loop wired to the real router, the way the robot runs it.
struct LoopRig {
    test::ChannelFake fake;
    Endpoints hosts = fake.Hosts();
    WebSession session;
    RecordingScreen screen;
    NewMessageCount count;
    SettingsHolder settings;
    OutgoingQueue queue;
    RecordingHandlers handlers;
    // Members are built in declaration order. `hosts` must come from the fake before the router
    // and the loop take it, and the router must exist before the loop's callback can call it.
    EventRouter router{session, hosts, screen, count, settings, queue, handlers};
    std::atomic<bool> closing{false};
    std::mutex mutex;
    // The callback runs on the poll thread while the test reads, so every access holds `mutex`.
    // The thread id lets a test check that the same thread keeps polling.
    std::vector<std::pair<EventKind, std::thread::id>> routed;
    PollLoop loop{session, hosts, screen,
                  [this](const std::string& element, EventKind kind) {
                      {
                          std::lock_guard lock(mutex);
                          routed.emplace_back(kind, std::this_thread::get_id());
                      }
                      router.RouteEvent(element, kind);
                  },
                  closing};

    LoopRig() {
        // These texts appear in the poll target that the first test matches: `clientid=5555` and
        // `psessionid=PS1`.
        session.Update([](SessionTexts& t) {
            t.ClientId = "5555";
            t.Psessionid = "PS1";
            t.Vfwebqq = "VF";
        });
    }
    std::size_t Routed() {
        std::lock_guard lock(mutex);
        return routed.size();
    }
};

TEST(PollLoop, HandlesAnAnswerLastEventFirstWithAccountsResolved) {
    LoopRig rig;
    // Elements are queued in the order 11, 22, 33, so handling last first must give the calls in
    // the order 33, 22, 11.
    rig.fake.QueuePoll(Answer({FriendElement("11", "A"), FriendElement("22", "B"), FriendElement("33", "C")}));
    rig.loop.Start();
    ASSERT_TRUE(WaitUntil([&] { return rig.handlers.Calls().size() == 3; }, 5s, "three friend messages handled"));
    rig.loop.Stop();

    auto calls = rig.handlers.Calls();
    // The arguments are the account returned by the fake's lookup, the sender uin, and the
    // friend-cut text.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"133", "33", "C \""}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"122", "22", "B \""}));
    EXPECT_EQ(calls[2].args, (std::vector<std::string>{"111", "11", "A \""}));
    auto rows = rig.screen.InboxRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].line, "来自好友：133的消息：C \"");

    auto polls = rig.fake.RequestsTo("/channel/poll2");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0].method, "GET");
    EXPECT_TRUE(polls[0].body.empty());
    RegexMatcher target;
    // The target holds `key=0`, the client id, the psessionid and a numeric `t`. The final `true`
    // is passed to RegexMatcher::Create as the shown call needs it.
    EXPECT_TRUE(target.Create(R"(^/channel/poll2\?key=0&clientid=5555&psessionid=PS1&t=[0-9]+$)", polls[0].target, true))
        << polls[0].target;
}

TEST(PollLoop, KickShowsOnceGoesOfflineAndResumesAfterALogin) {
    LoopRig rig;
    // Walked last first: the second kick, B, the first kick (already offline), A.
    rig.fake.QueuePoll(Answer({FriendElement("11", "A"), kKickElement, FriendElement("22", "B"), kKickElement}));
    rig.loop.Start();
    ASSERT_TRUE(WaitUntil([&] { return rig.handlers.Calls().size() == 2; }, 5s, "A and B handled around the kicks"));
    ASSERT_TRUE(rig.session.offline.load());

    auto messages = rig.screen.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Err0001：您的账号在另一地点登录，您已被迫下线。");
    EXPECT_EQ(rig.screen.Statuses(), std::vector<int>{6});

    // Offline: no poll leaves the machine.
    int pollsWhenKicked = rig.fake.Polls();
    // 400 ms without a single new poll shows that the loop waits while offline instead of sending
    // requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(rig.fake.Polls(), pollsWhenKicked);

    // A channel login gives a new psessionid and clears the flag; the same thread polls on.
    rig.session.Update([](SessionTexts& t) { t.Psessionid = "PS2"; });
    rig.session.offline = false;
    rig.fake.QueuePoll(Answer({FriendElement("44", "D")}));
    ASSERT_TRUE(WaitUntil([&] { return rig.handlers.Calls().size() == 3; }, 5s, "D handled after the channel login"));
    rig.loop.Stop();

    std::lock_guard lock(rig.mutex);
    EXPECT_EQ(rig.routed[2].second, rig.routed[0].second);
    auto polls = rig.fake.RequestsTo("/channel/poll2");
    EXPECT_NE(polls.back().target.find("&psessionid=PS2&"), std::string::npos);
    EXPECT_EQ(rig.screen.Messages().size(), 1u);
}

// Chat text is text: whatever a friend or group member writes can neither split the answer
// nor name an event's kind.
TEST(PollLoop, ChatTextCannotForgeEvents) {
    const std::string font = R"(["font",{"size":10,"color":"000000","style":[0,0,0],"name":"x"}],)";
    auto friendMessage = [&](const std::string& pieces) {
        return R"({"poll_type":"message","value":{"msg_id":1,"from_uin":11,"to_uin":9,"msg_type":9,"content":[)" +
               font + pieces + "]}}";
    };
    auto groupMessage = [&](const std::string& pieces) {
        return R"({"poll_type":"group_message","value":{"msg_id":2,"from_uin":5,"to_uin":9,"msg_type":43,)"
               R"("group_code":6,"send_uin":22,"info_seq":777,"content":[)" + font + pieces + "]}}";
    };
    struct Case {
        const char* name;
        std::string element;
        std::string kind;  // the one handler call expected
        std::string message;
    };
    // Each chat text imitates element cuts or kind names. Exactly one handler call of the
    // element's real kind must follow, with the text whole, no notice, the session still online,
    // and nothing sent.
    const Case cases[] = {
        {"a kick after a cut", friendMessage(R"("a},{b",["face",1],"kick_message",["face",1]," ")"), "friend",
         R"(a},{b",["face",1],"kick_message",["face",1]," ")"},
        {"a kick in a group", groupMessage(R"("x},{\"poll_type\":\"kick_message\"}, ")"), "group",
         R"("x},{\"poll_type\":\"kick_message\"}, ")"},
        {"a shake", friendMessage(R"("shake_message ")"), "friend", "shake_message \""},
        {"a group web message", groupMessage(R"("group_web_message ")"), "group", "\"group_web_message \""},
    };
    for (const Case& c : cases) {
        LoopRig rig;
        // HandleAnswer runs on the test thread and finishes before it returns, so the calls can be
        // read without waiting.
        rig.loop.HandleAnswer(Answer({c.element}));
        auto calls = rig.handlers.Calls();
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].kind, c.kind) << c.name;
        EXPECT_EQ(calls[0].args[2], c.message) << c.name;
        EXPECT_TRUE(rig.screen.Messages().empty()) << c.name;
        EXPECT_FALSE(rig.session.offline.load()) << c.name;
        // A text that names `shake_message` must not set off the shake reply, which would send a
        // request to `/channel/send`.
        EXPECT_TRUE(rig.fake.RequestsTo("/channel/send").empty()) << c.name;
    }
}

// The notice is printed while the robot is already offline: a status chosen as soon as it
// shows signs in again instead of changing the status of the dead session.
TEST(PollLoop, KickIsOfflineBeforeTheNoticeShows) {
    struct NoticeScreen : RecordingScreen {
        WebSession* session = nullptr;
        std::vector<bool> offlineAtNotice;
        void ShowMessage(const std::string& text, const std::string& caption) override {
            // Records the offline flag at the moment the notice is shown.
            offlineAtNotice.push_back(session->offline.load());
            RecordingScreen::ShowMessage(text, caption);
        }
    };
    test::ChannelFake fake;
    Endpoints hosts = fake.Hosts();
    WebSession session;
    NoticeScreen screen;
    screen.session = &session;
    std::atomic<bool> closing{false};
    PollLoop loop{session, hosts, screen, [](const std::string&, EventKind) {}, closing};
    // Two kicks give one notice, and at that moment the session is already offline.
    loop.HandleAnswer(Answer({kKickElement, kKickElement}));
    EXPECT_EQ(screen.offlineAtNotice, std::vector<bool>{true});
    EXPECT_EQ(screen.Statuses(), std::vector<int>{6});
}

TEST(PollLoop, BacksOffWhileAnswersComeBackAtOnceEmpty) {
    LoopRig rig;
    rig.fake.SetPollHold(0);  // a dead session: every poll answered at once with an error code
    rig.loop.Start();
    // After one second, doubling pauses allow only a few polls: 0.1 + 0.2 + 0.4 s already adds up
    // to 0.7 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Pauses of 0.1, 0.2, 0.4 s...: a handful of polls, not thousands.
    EXPECT_LE(rig.fake.Polls(), 8);
    EXPECT_GE(rig.fake.Polls(), 2);

    // A normal answer resets the pause: the next events are fetched at once.
    rig.fake.QueuePoll(Answer({FriendElement("11", "A")}));
    // The wait allows 8 s because the pause may have grown large by the time the answer is queued.
    ASSERT_TRUE(WaitUntil([&] { return rig.Routed() == 1; }, 8s, "the event routed once the back-off ended"));
    rig.loop.Stop();
}

TEST(PollLoop, HostileAnswersNeitherCrashNorStall) {
    LoopRig rig;
    std::string garbage(10 * 1024 * 1024, 'x');
    for (std::size_t i = 0; i < garbage.size(); i += 997) garbage[i] = static_cast<char>(i * 31);
    rig.fake.QueuePoll(garbage);
    rig.fake.QueuePoll(R"({"retcode":0,"result":[)");
    rig.fake.QueuePoll(R"({"retcode":0,"result":[{"poll_type":"message","value":{"from_uin":7,"content":[["font",{}],"x\u"]}}]})");
    rig.fake.QueuePoll(R"({"retcode":0,"result":[{"poll_type":"message","content":[["font"}],"\u12)");
    rig.fake.QueuePoll(R"(},{},{"message"},{)");
    rig.fake.QueuePoll(Answer({FriendElement("11", "last")}));
    rig.loop.Start();
    ASSERT_TRUE(WaitUntil([&] {
        auto calls = rig.handlers.Calls();
        // The well-formed answer is checked by its text, so the loop must keep polling past every
        // hostile answer without stalling.
        return !calls.empty() && calls.back().args[2] == "last \"";
    }, 20s, "the well-formed answer after the hostile ones handled"));
    rig.loop.Stop();
}

TEST(PollLoop, NoPollAfterClosing) {
    LoopRig rig;
    rig.loop.Start();
    // Waits for at least one `/channel/poll2` request, up to 5000 ms, before stopping.
    ASSERT_TRUE(rig.fake.WaitFor("/channel/poll2", 1, 5000));
    rig.loop.Stop();
    int polls = rig.fake.Polls();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rig.fake.Polls(), polls);
    EXPECT_TRUE(rig.closing.load());
}

}  // namespace
}  // namespace lanxi
