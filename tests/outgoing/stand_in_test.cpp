// Queued jobs performed by the five workers against the in-process stand-in.

#include <gtest/gtest.h>

#include "contacts/contacts.h"
#include "foundation/log.h"
#include "login/web_login.h"
#include "outgoing/workers.h"
#include "sim/defaults.h"
#include "sim/server.h"
#include "support/recording_screen.h"
#include "support/wait.h"

namespace lanxi {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

namespace defaults = sim::defaults;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class StandInSend : public ::testing::Test {
protected:
    // The poll hold is set before Start, and the endpoints are taken from the started server's
    // address. The robot then signs in with the default account before the style is published. A
    // Start result of 0 fails the fixture.
    void SetUp() override {
        m_server.SetPollHold(200);
        ASSERT_NE(m_server.Start(), 0);
        m_hosts = EndpointsAt(m_server.Address());
        LoginContext context{m_session, m_hosts, m_screen};
        ASSERT_EQ(SignIn(context, defaults::kAccount, defaults::kPassword, Status::Online), LoginOutcome::SignedIn);
        RobotSettings s;
        s.FontSize = "9";
        s.Bold = true;
        s.Underline = true;
        s.Colour = "3366FF";
        m_settings.Publish(s);
    }

    sim::Server m_server;
    Endpoints m_hosts;
    WebSession m_session;
    test::RecordingScreen m_screen;
    SettingsHolder m_settings;
    PictureList m_pictures;
    MessageSender m_sender{m_session, m_hosts, m_settings, m_pictures};
    OutgoingQueue m_queue;
    Contacts m_contacts{m_session, m_hosts, m_queue, m_screen};
    // Row-fill jobs are handed to Contacts::FillRow, and the workers call the performer. The
    // lambdas capture this, so the workers are declared last and are destroyed before the members
    // they use.
    JobPerformer m_performer{m_settings, m_sender, [this](const OutgoingJob& job) { m_contacts.FillRow(job); }};
    SendWorkers m_workers{m_queue, [this](const OutgoingJob& job) { m_performer.Perform(job); }};
};

TEST_F(StandInSend, FriendGroupAndTempTextsArriveWithTheRobotsStyle) {
    m_queue.Enqueue(JobKind::FriendText, defaults::kOwnerUin, "你好[enter]主人");
    m_queue.Enqueue(JobKind::GroupText, defaults::kGroupGid, "大家好[bq14]", defaults::kGroupCode);
    m_queue.Enqueue(JobKind::TempText, defaults::kStrangerUin, "临时\"会话\"", defaults::kGroupGid);
    m_workers.Start(5, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_server.Sends().size() == 3; }, 10s, "three sends recorded by the stand-in"));
    m_workers.Stop();

    std::map<std::string, sim::SentMessage> sends;
    // The sends are keyed by endpoint because the five workers may complete them in any order.
    for (const auto& sent : m_server.Sends()) sends[sent.endpoint] = sent;
    const auto& friendSend = sends.at("send_buddy_msg2");
    EXPECT_EQ(friendSend.retcode, 0);
    EXPECT_EQ(friendSend.to, defaults::kOwnerUin);
    EXPECT_EQ(friendSend.text, U8(u8"你好\n主人"));
    const auto& groupSend = sends.at("send_qun_msg2");
    EXPECT_EQ(groupSend.retcode, 0);
    EXPECT_EQ(groupSend.to, defaults::kGroupGid);
    EXPECT_EQ(groupSend.text, U8(u8"大家好[face 14]"));
    const auto& tempSend = sends.at("send_sess_msg2");
    EXPECT_EQ(tempSend.retcode, 0);
    EXPECT_EQ(tempSend.to, defaults::kStrangerUin);
    EXPECT_EQ(tempSend.text, U8(u8"临时\"会话\""));
    // A temporary-chat send carries the signature fetched just before it.
    EXPECT_FALSE(tempSend.groupSig.empty());

    // Every kind of send carries the same style (size "9", bold and underline on, italic off,
    // colour 3366FF) and the session's current client id.
    for (const auto* sent : {&friendSend, &groupSend, &tempSend}) {
        EXPECT_EQ(sent->font.size, "9") << sent->endpoint;
        EXPECT_EQ(sent->font.bold, 1);
        EXPECT_EQ(sent->font.italic, 0);
        EXPECT_EQ(sent->font.underline, 1);
        EXPECT_EQ(sent->font.color, "3366FF");
        EXPECT_EQ(sent->clientid, m_session.Copy().ClientId);
    }
    EXPECT_EQ(friendSend.font.name, U8(u8"宋体"));
    EXPECT_EQ(tempSend.font.name, U8(u8"微软雅黑"));
}

TEST_F(StandInSend, PictureTagGoesOutAsThatPicture) {
    // Two pictures are added under the signed-in account with distinct bytes, so their names
    // differ.
    ASSERT_TRUE(m_server.AddPicture(defaults::kAccount, "image/png", std::string("\x89PNG\r\n\x1a\n", 8) + "one"));
    ASSERT_TRUE(m_server.AddPicture(defaults::kAccount, "image/png", std::string("\x89PNG\r\n\x1a\n", 8) + "two"));
    // The stand-in's HTTP layer refuses the list request's two question marks (400), so the
    // list is filled here from its pictures; the scripted-server test covers the loading.
    std::vector<std::string> names;
    for (const auto& picture : m_server.Pictures(defaults::kAccount)) names.push_back(picture.name);
    ASSERT_GE(names.size(), 2u);
    // Tags and names are replaced together, so [pic2] maps to the second name.
    m_pictures.Replace({"[pic1]", "[pic2]"}, names);
    std::string second = names[1];

    m_sender.SendFriendText(defaults::kOwnerUin, "[pic2]");
    m_sender.SendGroupText(defaults::kGroupGid, "[pic2]", defaults::kGroupCode);
    // These sends are called directly, not queued, so they are read straight away without waiting.
    auto sends = m_server.Sends();
    ASSERT_EQ(sends.size(), 2u);
    for (const auto& sent : sends) {
        EXPECT_EQ(sent.retcode, 0) << sent.endpoint;
        ASSERT_FALSE(sent.pieces.empty());
        EXPECT_EQ(sent.pieces[0].kind, sim::Piece::CustomFace) << sent.endpoint;
        EXPECT_EQ(sent.pieces[0].text, second);
    }
    // Only the group send carries a key, a sig and the group code.
    EXPECT_FALSE(sends[1].key.empty());
    EXPECT_FALSE(sends[1].sig.empty());
    EXPECT_EQ(sends[1].groupCode, defaults::kGroupCode);
}

TEST_F(StandInSend, TwentyRowFillsNeverMoreThanFiveLookupsAtOnce) {
    // Delaying each friend-uin lookup by 60 ms makes lookups from different workers overlap long
    // enough to be counted.
    sim::Fault slow;
    slow.kind = sim::Fault::Delay;
    slow.delayMs = 60;
    m_server.SetFault("/api/get_friend_uin2", slow);
    for (int row = 1; row <= 20; ++row) {
        // This queues twenty rows whose uins alternate between the owner and the friend, all with
        // the nick "nick".
        m_queue.Enqueue(JobKind::FriendRowFill, std::to_string(row), row % 2 ? defaults::kOwnerUin : defaults::kFriendUin,
                        "nick");
    }
    m_workers.Start(5, 0);
    // Each row fills two cells, so twenty rows give forty.
    ASSERT_TRUE(WaitUntil([&] { return m_screen.Cells().size() == 40; }, 10s, "forty cells filled"));
    m_workers.Stop();
    // At most five lookups run at once with five workers. At least two shows that the workers
    // really did overlap.
    EXPECT_LE(m_server.PeakConcurrency("/api/get_friend_uin2"), 5);
    EXPECT_GE(m_server.PeakConcurrency("/api/get_friend_uin2"), 2);
    for (const auto& cell : m_screen.Cells()) {
        if (cell.column == 1) {
            EXPECT_EQ(cell.text, cell.row % 2 == 0 ? defaults::kOwnerAccount : defaults::kFriendAccount);
        }
    }
}

// The stand-in closes kept-alive connections as servers do: after three answers, after a
// second without a request, and once in the middle of an answer it has already acted on.
// Each message still arrives exactly once.
class KeptAliveSend : public StandInSend {
protected:
    void SetUp() override {
        // Keep-alive limits must be set before the base SetUp starts the server.
        m_server.SetKeepAlive(1, 3);
        StandInSend::SetUp();
    }
};

TEST_F(KeptAliveSend, ClosedConnectionsNeitherLoseNorDoubleAMessage) {
    sim::Fault cut;
    cut.kind = sim::Fault::Close;
    cut.count = 1;
    m_server.SetFault("/channel/send_buddy_msg2", cut);
    std::vector<std::string> texts;
    for (int i = 0; i < 12; ++i) {
        texts.push_back("<" + std::to_string(i) + ">");
        m_sender.SendFriendText(defaults::kOwnerUin, texts.back());
        // After every fourth direct send the test idles 1.3 seconds, past the one-second limit, so
        // the next send finds its connection closed.
        if (i % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(1300));  // idle: closed by the server
    }
    for (int i = 12; i < 40; ++i) {
        texts.push_back("<" + std::to_string(i) + ">");
        m_queue.Enqueue(JobKind::FriendText, defaults::kOwnerUin, texts.back());
    }
    m_workers.Start(5, 0);
    // The wait uses >= so that a doubled send still ends it and is caught by the exact count
    // below.
    ASSERT_TRUE(WaitUntil([&] { return m_server.Sends().size() >= texts.size(); }, 10s, "every message sent"));
    m_workers.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a doubled send would show now
    auto sends = m_server.Sends();
    ASSERT_EQ(sends.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        int seen = 0;
        for (const auto& sent : sends) seen += sent.text.find(texts[i]) != std::string::npos;
        EXPECT_EQ(seen, 1) << texts[i];
        // Only the first twelve were sent one at a time from this thread, so only they are checked
        // for order; the 28 queued ones may finish in any order.
        if (i < 12) {
            EXPECT_NE(sends[i].text.find(texts[i]), std::string::npos) << "in order: " << texts[i];
        }
    }
}

// Every send's outcome is logged with its kind, target and the reply's source, and counted.
TEST_F(StandInSend, EachSendIsCountedAndLoggedAsAcceptedRefusedOrFailed) {
    std::mutex logMutex;
    std::vector<std::string> logged;
    SetLogSink(
        [&](LogLevel level, std::string_view area, std::string_view text) {
            std::lock_guard lock(logMutex);
            // Lines take the form "level letter, space, area, colon, text", the same form as the
            // expected lines below.
            logged.push_back(std::string(1, LogLevelLetter(level)) + " " + std::string(area) + ": " + std::string(text));
        },
        LogLevel::Info);

    EXPECT_EQ(m_sender.SendFriendText(defaults::kOwnerUin, "a"), SendOutcome::Accepted);
    EXPECT_EQ(
        m_sender.SendGroupText(defaults::kGroupGid, "b", defaults::kGroupCode, "keyword \"b\", pair 2 of reply.ini"),
        SendOutcome::Accepted);
    sim::Fault fault;
    fault.kind = sim::Fault::Close;
    // A Close fault leaves no answer and Garbage leaves an unreadable one. Both count as Failed,
    // but they log differently.
    m_server.SetFault("/channel/send_qun_msg2", fault);
    EXPECT_EQ(m_sender.SendGroupText(defaults::kGroupGid, "c", defaults::kGroupCode), SendOutcome::Failed);
    fault.kind = sim::Fault::Garbage;
    m_server.SetFault("/channel/send_qun_msg2", fault);
    EXPECT_EQ(m_sender.SendGroupText(defaults::kGroupGid, "d", defaults::kGroupCode), SendOutcome::Failed);
    // A session the service no longer knows: refused with its code.
    m_session.Update([](SessionTexts& t) { t.Psessionid = "stale"; });
    EXPECT_EQ(m_sender.SendTempText(defaults::kStrangerUin, "e", defaults::kGroupGid, "default reply"),
              SendOutcome::Refused);
    // The sink is cleared before the checks so no later line reaches the vector.
    SetLogSink({});

    SendCounts counts = m_sender.Counts();
    // Five sends give two accepted, one refused and two failed.
    EXPECT_EQ(counts.accepted, 2u);
    EXPECT_EQ(counts.refused, 1u);
    EXPECT_EQ(counts.failed, 2u);
    std::lock_guard lock(logMutex);
    const std::vector<std::string> expected = {
        std::string("I send: friend message to ") + defaults::kOwnerUin + ": accepted",
        std::string("I send: group message to ") + defaults::kGroupGid +
            " (keyword \"b\", pair 2 of reply.ini): accepted",
        std::string("W send: group message to ") + defaults::kGroupGid + ": failed",
        std::string("W send: group message to ") + defaults::kGroupGid + ": failed: no readable answer",
        std::string("W send: temporary-chat message to ") + defaults::kStrangerUin +
            " (default reply): refused with retcode 103",
    };
    std::vector<std::string> sends;
    for (const std::string& line : logged)
        if (line.find(" send: ") != std::string::npos) sends.push_back(line);
    // A connection closed mid-answer may read as no answer or as a cut-off one.
    if (sends.size() > 2 && sends[2].rfind(expected[2], 0) == 0) sends[2] = expected[2];
    EXPECT_EQ(sends, expected);
}

TEST(SendOutcome, ReadFromTheAnswer) {
    struct Case {
        bool answered;
        const char* answer;
        SendOutcome outcome;
        const char* retcode;
    };
    // Any numeric retcode is copied as text: 0 means Accepted and any other value means Refused. A
    // trailing CR LF after valid JSON is allowed. Truncated or non-JSON text, a non-numeric
    // retcode, or no answer at all give Failed with an empty retcode.
    const Case cases[] = {
        {true, R"({"retcode":0,"result":"ok"})", SendOutcome::Accepted, "0"},
        {true, R"({"retcode":108,"errmsg":""})", SendOutcome::Refused, "108"},
        {true, R"({"errmsg":"error","retcode":100001})", SendOutcome::Refused, "100001"},
        {true, R"({"retcode":"x"})", SendOutcome::Failed, ""},
        {true, R"({"retcode":0,"re)", SendOutcome::Failed, ""},
        {true, "{\"retcode\":0,\"result\":\"ok\"}\r\n", SendOutcome::Accepted, "0"},
        {true, "garbage", SendOutcome::Failed, ""},
        {false, R"({"retcode":0})", SendOutcome::Failed, ""},
    };
    for (const Case& c : cases) {
        std::string retcode;
        EXPECT_EQ(SendOutcomeOf(c.answered, c.answer, retcode), c.outcome) << c.answer;
        EXPECT_EQ(retcode, c.retcode) << c.answer;
    }
}

// The service keeps one chat signature per partner; parallel workers must not send with one
// that another worker's fetch has just replaced.
TEST_F(StandInSend, ParallelTemporaryChatSendsToOnePartnerAreAllAccepted) {
    for (int i = 0; i < 20; ++i)
        m_queue.Enqueue(JobKind::TempText, defaults::kStrangerUin, "t" + std::to_string(i), defaults::kGroupGid);
    m_workers.Start(5, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_server.Sends().size() == 20; }, 10s, "twenty sends recorded"));
    m_workers.Stop();
    // A retcode of 0 on every send shows that none went out with a signature that another worker's
    // fetch had replaced.
    for (const auto& sent : m_server.Sends()) EXPECT_EQ(sent.retcode, 0) << sent.text;
}

}  // namespace
}  // namespace lanxi
