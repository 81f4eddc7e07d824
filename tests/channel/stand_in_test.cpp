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
        ASSERT_EQ(SignIn(context, defaults::kAccount, defaults::kPassword, Status::Online), LoginOutcome::SignedIn);
    }
    int Polls() {
        int polls = 0;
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
    EventRouter m_router{m_session, m_hosts, m_screen, m_count, m_settings, m_queue, m_handlers};
    std::atomic<bool> m_closing{false};
    PollLoop m_loop{m_session, m_hosts, m_screen,
                    [this](const std::string& element, EventKind kind) { m_router.RouteEvent(element, kind); },
                    m_closing};
};

TEST_F(StandInLoop, EventsOfOneAnswerAreHandledLastFirstWithTheAccountResolved) {
    for (const char* text : {"A", "B", "C"}) ASSERT_TRUE(m_server.Inject(defaults::kAccount, FriendSays(text)));
    m_loop.Start();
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
    EXPECT_EQ(rows[0].label, "好友");
    EXPECT_EQ(rows[0].line, std::string("来自好友：") + defaults::kOwnerAccount + "的消息：C\"");
}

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
    EXPECT_EQ(m_screen.Statuses(), std::vector<Status>{Status::Offline});

    int polls = Polls();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Polls(), polls) << "no poll while offline";

    ASSERT_TRUE(ChannelLogin(m_session, m_hosts, Status::Online));
    ASSERT_TRUE(m_server.Inject(defaults::kAccount, FriendSays("after")));
    ASSERT_TRUE(WaitUntil([&] { return m_handlers.Calls().size() == 2; }, 10s, "the message after the new channel login handled"));
    m_loop.Stop();

    auto calls = m_handlers.Calls();
    EXPECT_EQ(calls[0].kind, "notice");
    EXPECT_EQ(calls[1].args[2], "after\"");
    EXPECT_EQ(calls[0].thread, calls[1].thread);
    int kicks = 0;
    for (const auto& m : m_screen.Messages()) kicks += m.text == kKickText;
    EXPECT_EQ(kicks, 1);
}

// Polls that keep failing are reported once as a dead session; the service answering again is
// reported once; the kick keeps its own message and is no session-state change.
TEST_F(StandInLoop, ADeadSessionAndItsRecoveryAreEachShownOnce) {
    PollPacing pacing;
    pacing.firstPause = std::chrono::milliseconds(10);
    pacing.maxPause = std::chrono::milliseconds(50);
    pacing.deadAfter = std::chrono::milliseconds(300);
    std::atomic<bool> closing{false};
    PollLoop loop{m_session, m_hosts, m_screen,
                  [this](const std::string& element, EventKind kind) { m_router.RouteEvent(element, kind); }, closing,
                  pacing};
    auto states = [&] { return m_screen.SessionStates(); };

    sim::Fault fault;
    fault.kind = sim::Fault::Status500;
    m_server.SetFault("/channel/poll2", fault);
    loop.Start();
    ASSERT_TRUE(WaitUntil([&] { return states().size() == 1; }, 10s, "the dead session shown"));
    EXPECT_EQ(states()[0], std::make_pair(false, std::string(kSessionDeadText)));
    // Other kinds of failure go on: retried, never said again.
    for (sim::Fault::Kind kind : {sim::Fault::Garbage, sim::Fault::Close, sim::Fault::Truncated}) {
        fault.kind = kind;
        m_server.SetFault("/channel/poll2", fault);
        int polls = Polls();
        ASSERT_TRUE(WaitUntil([&] { return Polls() >= polls + 3; }, 10s, "three more polls"));
    }
    EXPECT_EQ(states().size(), 1u);

    m_server.ClearFault("/channel/poll2");
    ASSERT_TRUE(WaitUntil([&] { return states().size() == 2; }, 10s, "the recovery shown"));
    EXPECT_EQ(states()[1], std::make_pair(true, std::string(kSessionBackText)));
    // A poll that met a fault may still be held; the event waits for the next one.
    int pollsNow = Polls();
    ASSERT_TRUE(WaitUntil([&] { return Polls() >= pollsNow + 2; }, 10s, "two more polls"));
    ASSERT_TRUE(m_server.Inject(defaults::kAccount, FriendSays("back")));
    ASSERT_TRUE(WaitUntil([&] { return m_handlers.Calls().size() == 1; }, 10s, "the message after the recovery handled"));

    // Empty polls are a live session; a kick says only its own message.
    int polls = Polls();
    ASSERT_TRUE(WaitUntil([&] { return Polls() >= polls + 2; }, 10s, "two more polls"));
    sim::Event kick;
    kick.kind = sim::Event::Kick;
    ASSERT_TRUE(m_server.Inject(defaults::kAccount, kick));
    ASSERT_TRUE(WaitUntil([&] { return m_session.offline.load(); }, 10s, "the session offline after the kick"));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    loop.Stop();
    EXPECT_EQ(states().size(), 2u);
    int kicks = 0;
    for (const auto& m : m_screen.Messages()) kicks += m.text == kKickText;
    EXPECT_EQ(kicks, 1);
}

TEST(PollAnswerHealth, CodesThatMeanTheSessionLives) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"retcode":0,"result":[{"poll_type":"message"}]})", true},
        {R"({"retcode":102,"errmsg":""})", true},
        {R"({"retcode":102 ,"errmsg":""})", true},
        {R"({"retcode":116,"p":"82e9"})", true},
        {R"({"retcode":0})", true},
        {R"({"retcode":103,"errmsg":""})", false},
        {R"({"errmsg":"error","retcode":100001})", false},
        {R"({"retcode":121,"t":"0"})", false},
        {R"({"retcode":1021})", false},
        {R"({"retcode":102)", false},
        {R"({"retcode":0,"result":[{"poll_type":"mess)", false},
        {"<html>500</html>", false},
        {"", false},
    };
    for (const auto& [answer, healthy] : cases) EXPECT_EQ(PollAnswerHealthy(answer), healthy) << answer;
}

}  // namespace
}  // namespace lanxi
