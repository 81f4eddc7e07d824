// The polling loop and the router against the in-process stand-in, signed in as the robot.

#include <gtest/gtest.h>

#include "channel/poll_loop.h"
#include "channel/router.h"
#include "login/channel_session.h"
#include "login/web_login.h"
#include "sim/defaults.h"
#include "sim/server.h"
#include "support/recording_handlers.h"
#include "support/recording_screen.h"
#include "support/wait.h"

namespace lanxi {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

namespace defaults = sim::defaults;

// Builds a friend message from the owner's uin that carries one text piece. The tests expect the
// routed handler to report it under defaults::kOwnerAccount, so the account is looked up from the
// uin.
sim::Event FriendSays(const std::string& text) {
    sim::Event event;
    event.kind = sim::Event::FriendMessage;
    event.uin = defaults::kOwnerUin;
    event.content = {sim::TextPiece(text)};
    return event;
}

class StandInLoop : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.SetPollHold(200);
        ASSERT_NE(m_server.Start(), 0);
        m_hosts = EndpointsAt(m_server.Address());
        LoginContext context{m_session, m_hosts, m_screen};
        ASSERT_EQ(SignIn(context, defaults::kAccount, defaults::kPassword, 1), LoginOutcome::SignedIn);
    }
    int Polls() {
        int polls = 0;
        // rfind at position 0 is a prefix test, so a poll request counts whatever follows the
        // path.
        for (const auto& r : m_server.Requests()) polls += r.target.rfind("/channel/poll2", 0) == 0;
        return polls;
    }

    sim::Server m_server;
    Endpoints m_hosts;
    WebSession m_session;
    test::RecordingScreen m_screen;
    NewMessageCount m_count;
    SettingsHolder m_settings;
    OutgoingQueue m_queue;
    test::RecordingHandlers m_handlers;
    // Members are built in declaration order, so the router and the loop are made only after the
    // session, endpoints, screen and other objects they are constructed from; reordering these
    // fields would hand them unbuilt objects.
    EventRouter m_router{m_session, m_hosts, m_screen, m_count, m_settings, m_queue, m_handlers};
    std::atomic<bool> m_closing{false};
    // The loop passes each event element and its kind to the router through the lambda, and it
    // shares m_closing as its closing flag.
    PollLoop m_loop{m_session, m_hosts, m_screen,
                    [this](const std::string& element, EventKind kind) { m_router.RouteEvent(element, kind); },
                    m_closing};
};

TEST_F(StandInLoop, EventsOfOneAnswerAreHandledLastFirstWithTheAccountResolved) {
    // All three are queued before the loop starts, so one poll answer carries them. They are
    // handled C, B, A, and each text comes back with a trailing double quote.
    for (const char* text : {"A", "B", "C"}) ASSERT_TRUE(m_server.Inject(defaults::kAccount, FriendSays(text)));
    m_loop.Start();
    // The test waits on the handler count rather than sleeping, so it does not race the loop
    // thread.
    ASSERT_TRUE(WaitUntil([&] { return m_handlers.Calls().size() == 3; }, 10s, "three friend messages handled"));
    m_loop.Stop();

    auto calls = m_handlers.Calls();
    std::vector<std::string> texts;
    for (const auto& call : calls) {
        EXPECT_EQ(call.kind, "friend");
        EXPECT_EQ(call.args[0], defaults::kOwnerAccount);
        EXPECT_EQ(call.args[1], defaults::kOwnerUin);
        texts.push_back(call.args[2]);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"C\"", "B\"", "A\""}));
    auto rows = m_screen.InboxRows();
    ASSERT_EQ(rows.size(), 3u);
    // rows[0] is the row for C, the first event handled.
    EXPECT_EQ(rows[0].label, "好友");
    EXPECT_EQ(rows[0].line, std::string("来自好友：") + defaults::kOwnerAccount + "的消息：C\"");
}

// A kick takes the session offline and the loop stops polling. A ChannelLogin on the same session
// lets that same loop resume, with no restart.
TEST_F(StandInLoop, KickStopsPollingUntilAChannelLoginOnTheSameThread) {
    sim::Event kick;
    kick.kind = sim::Event::Kick;
    // A notice before the kick in the same answer is still handed on (it needs no lookup,
    // which the kicked session could no longer make).
    sim::Event joined;
    joined.kind = sim::Event::MemberJoined;
    joined.gid = defaults::kGroupGid;
    joined.uin = defaults::kMemberUin;
    ASSERT_TRUE(m_server.Inject(defaults::kAccount, joined));
    ASSERT_TRUE(m_server.Inject(defaults::kAccount, kick));
    m_loop.Start();
    ASSERT_TRUE(WaitUntil([&] { return m_handlers.Calls().size() == 1; }, 10s, "the join notice handled"));
    ASSERT_TRUE(WaitUntil([&] { return m_session.offline.load(); }, 10s, "the session offline after the kick"));
    // Status 6 is the one the command line refuses as no login status, and it is the only status
    // shown here.
    EXPECT_EQ(m_screen.Statuses(), std::vector<int>{6});

    int polls = Polls();
    // Half a second without a new poll request shows that the loop idles rather than polling with
    // the kicked session.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Polls(), polls) << "no poll while offline";

    // ChannelLogin is called from the test thread while the loop is still running. The next friend
    // message being handled shows that polling has resumed.
    ASSERT_TRUE(ChannelLogin(m_session, m_hosts, 1));
    ASSERT_TRUE(m_server.Inject(defaults::kAccount, FriendSays("after")));
    ASSERT_TRUE(WaitUntil([&] { return m_handlers.Calls().size() == 2; }, 10s, "the message after the new channel login handled"));
    m_loop.Stop();

    auto calls = m_handlers.Calls();
    EXPECT_EQ(calls[0].kind, "notice");
    EXPECT_EQ(calls[1].args[2], "after\"");
    // Both events are handled on one thread, so the loop did not start a new worker after the
    // kick.
    EXPECT_EQ(calls[0].thread, calls[1].thread);
    int kicks = 0;
    // The kick notice must appear exactly once among the screen messages.
    for (const auto& m : m_screen.Messages()) kicks += m.text == kKickText;
    EXPECT_EQ(kicks, 1);
}

}  // namespace
}  // namespace lanxi
