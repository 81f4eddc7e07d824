/*
 * Tests EventRouter::RouteEvent on single elements taken from captured answers, with a fake
 * channel server answering account lookups. Friend and temporary messages look up the sender's
 * account at `/api/get_friend_uin2`, are listed in the inbox, and are handed to the recording
 * handlers. A group message is still handled when its lookup fails. A shake queues a reply job, a
 * group notice goes to the handlers whole, and a group web message goes nowhere. The file also
 * covers NickOf's stranger lookup and how AppendToInbox counts new messages in the inbox caption.
 */
#include "channel/router.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/regex.h"
#include "contacts/lookup.h"
#include "support/channel_fake.h"
#include "support/recording_handlers.h"
#include "support/recording_screen.h"

namespace lanxi {
namespace {

using test::RecordingHandlers;
using test::RecordingScreen;

std::string FirstElement(const std::string& fixture) {
    std::ifstream in(std::string(LANXI_SOURCE_DIR) + "/tests/fixtures/webqq/" + fixture, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    // `at(0)` throws if the fixture yields no element, which fails the test instead of routing an
    // empty text.
    return CutPollAnswer(out.str()).at(0);
}

struct RouterRig {
    test::ChannelFake fake;
    Endpoints hosts = fake.Hosts();
    WebSession session;
    RecordingScreen screen;
    NewMessageCount count;
    SettingsHolder settings;
    OutgoingQueue queue;
    RecordingHandlers handlers;
    EventRouter router{session, hosts, screen, count, settings, queue, handlers};

    RouterRig() {
        // The router's lookups send this vfwebqq, and the fake maps uin 2741929222, the sender in
        // the fixtures, to account 615050000.
        session.Update([](SessionTexts& t) { t.Vfwebqq = "VF"; });
        fake.SetAccount("2741929222", "615050000");
    }
    // All other settings stay at their defaults, and publishing replaces the router's whole
    // settings.
    void SetAutoReply(bool on, std::string shakeReply = "") {
        RobotSettings s;
        s.AutoReply = on;
        s.ShakeReply = std::move(shakeReply);
        settings.Publish(s);
    }
};

TEST(RouteEvent, FriendMessageIsListedAndHandedOnWithItsAccount) {
    RouterRig rig;
    rig.router.RouteEvent(FirstElement("poll2-message-1.txt"), EventKind::Message);

    auto rows = rig.screen.InboxRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "好友");
    EXPECT_EQ(rows[0].line, "来自好友：615050000的消息：123 \"");
    auto calls = rig.handlers.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "friend");
    // The arguments are the account, the uin and the friend-cut text. The lookup uses `type=1` and
    // sends vfwebqq.
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"615050000", "2741929222", "123 \""}));

    auto lookups = rig.fake.RequestsTo("/api/get_friend_uin2");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].target.rfind("/api/get_friend_uin2?tuin=2741929222&verifysession=&type=1&code=&vfwebqq=VF&t=", 0), 0u)
        << lookups[0].target;
}

TEST(RouteEvent, AutoReplyOffListsOnly) {
    RouterRig rig;
    rig.SetAutoReply(false);
    rig.router.RouteEvent(FirstElement("poll2-message-1.txt"), EventKind::Message);
    // With auto reply off, the friend message is still listed but not handed on. The group notice
    // is neither listed nor handed on.
    rig.router.RouteEvent(FirstElement("poll2-sys_g_msg-group_join-1.txt"), EventKind::GroupSystem);
    EXPECT_EQ(rig.screen.InboxRows().size(), 1u);
    EXPECT_TRUE(rig.handlers.Calls().empty());
}

TEST(RouteEvent, FriendWithoutAccountIsDropped) {
    RouterRig rig;
    rig.fake.FailLookup("2741929222");
    rig.router.RouteEvent(FirstElement("poll2-message-1.txt"), EventKind::Message);
    // If the lookup fails, nothing is listed or handed on. The second element has no complete
    // content to cut.
    rig.router.RouteEvent(R"("from_uin":5,"content":["broken")", EventKind::Message);
    EXPECT_TRUE(rig.screen.InboxRows().empty());
    EXPECT_TRUE(rig.handlers.Calls().empty());
}

TEST(RouteEvent, GroupMessageKeepsItsQuotesAndToleratesAnUnknownSender) {
    for (bool senderKnown : {true, false}) {
        RouterRig rig;
        if (!senderKnown) rig.fake.FailLookup("2741929222");
        rig.router.RouteEvent(FirstElement("poll2-group_message-1.txt"), EventKind::GroupMessage);
        // If the sender's lookup fails, the sender shows up as an empty string in both the row and
        // the last argument, yet the message still goes through.
        std::string sender = senderKnown ? "615050000" : "";
        auto rows = rig.screen.InboxRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].label, "Q群");
        EXPECT_EQ(rows[0].line, "来自群：164158750群员" + sender + "的消息：\"我也是，了解得不多 \"");
        auto calls = rig.handlers.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"164158750", "908614624", "\"我也是，了解得不多 \"",
                                                           "1531183022", sender}));
    }
}

TEST(RouteEvent, TempMessageLooksUpInGroupMode) {
    RouterRig rig;
    rig.fake.SetAccount("167017143", "444674479");
    rig.router.RouteEvent(FirstElement("poll2-sess_message-1.txt"), EventKind::TempMessage);
    auto rows = rig.screen.InboxRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "临时");
    EXPECT_EQ(rows[0].line, "来自：444674479的消息：\"2载3 \",[\"face\",1],\" \"");
    auto calls = rig.handlers.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"444674479", "167017143", "2581801127",
                                                       "\"2载3 \",[\"face\",1],\" \""}));
    // A temporary chat looks up its sender with `type=4`, while a friend message uses `type=1`.
    EXPECT_NE(rig.fake.RequestsTo("/api/get_friend_uin2")[0].target.find("&type=4&"), std::string::npos);
}

TEST(RouteEvent, ShakeIsListedAndAnsweredThroughTheQueue) {
    RouterRig rig;
    rig.SetAutoReply(true, "别摇了");
    rig.fake.SetAccount("2822367047", "123456");
    rig.router.RouteEvent(FirstElement("poll2-shake_message-1.txt"), EventKind::Shake);
    // The second shake's lookup fails. Its row shows an empty account, but its reply job still
    // targets the sender's uin.
    rig.fake.FailLookup("2822367047");
    rig.router.RouteEvent(FirstElement("poll2-shake_message-1.txt"), EventKind::Shake);

    auto rows = rig.screen.InboxRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].line, "来自好友：123456的震动");
    EXPECT_EQ(rows[1].line, "来自好友：的震动");
    for (const auto& row : rows) EXPECT_EQ(row.reply + "|" + row.source, "别摇了|shake reply");
    for (int i = 0; i < 2; ++i) {
        auto job = rig.queue.TakeHead();
        ASSERT_TRUE(job);
        EXPECT_EQ(job->kind, JobKind::FriendText);
        EXPECT_EQ(job->target, "2822367047");
        EXPECT_EQ(job->text, "别摇了");
        EXPECT_EQ(job->source, "shake reply");
    }
    EXPECT_TRUE(rig.queue.Empty());

    // An empty shake reply queues nothing.
    rig.SetAutoReply(true, "");
    rig.router.RouteEvent(FirstElement("poll2-shake_message-1.txt"), EventKind::Shake);
    EXPECT_TRUE(rig.queue.Empty());
    // No reply goes out, so the row says of none.
    rig.SetAutoReply(false, "别摇了");
    // With auto reply off, the shake is still listed, and its row shows an empty reply.
    rig.router.RouteEvent(FirstElement("poll2-shake_message-1.txt"), EventKind::Shake);
    rows = rig.screen.InboxRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].reply + rows[3].reply, "");
}

TEST(RouteEvent, NoticesGoWholeToGroupManagementAndWebMessagesNowhere) {
    RouterRig rig;
    std::string notice = FirstElement("poll2-sys_g_msg-group_join-1.txt");
    rig.router.RouteEvent(notice, EventKind::GroupSystem);
    rig.router.RouteEvent(FirstElement("poll2-group_web_message-1.txt"), EventKind::GroupWebMessage);
    // An unknown kind value is ignored, like a web message. None of the three makes a lookup.
    rig.router.RouteEvent(notice, static_cast<EventKind>(7));
    auto calls = rig.handlers.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "notice");
    EXPECT_EQ(calls[0].args[0], notice);
    EXPECT_TRUE(rig.screen.InboxRows().empty());
    EXPECT_EQ(rig.fake.Lookups(), 0);
}

TEST(NickOf, DecodesTheNickname) {
    RouterRig rig;
    // The query uses `gid=0`, and the nickname the fake returns comes back decoded.
    EXPECT_EQ(NickOf(rig.session, rig.hosts, "77"), "小明");
    EXPECT_EQ(rig.fake.RequestsTo("/api/get_stranger_info2")[0].target.rfind(
                  "/api/get_stranger_info2?tuin=77&verifysession=&gid=0&code=&vfwebqq=VF&t=", 0),
              0u);
}

TEST(AppendToInbox, CountAndCaption) {
    RecordingScreen screen;
    NewMessageCount count;
    // The caption shows the count up to 99, then `99+`, while the count itself keeps rising to
    // 101.
    for (int i = 0; i < 101; ++i) AppendToInbox(screen, count, "好友", "line " + std::to_string(i));
    auto captions = screen.Captions();
    ASSERT_EQ(captions.size(), 101u);
    EXPECT_EQ(captions[0], "盒子 1");
    EXPECT_EQ(captions[98], "盒子 99");
    EXPECT_EQ(captions[99], "盒子 99+");
    EXPECT_EQ(captions[100], "盒子 99+");
    EXPECT_EQ(count.Value(), 101);

    // While the inbox is visible, rows are still added, but neither the caption nor the count
    // changes.
    screen.SetInboxVisible(true);
    AppendToInbox(screen, count, "Q群", "seen");
    EXPECT_EQ(screen.Captions().size(), 101u);
    EXPECT_EQ(count.Value(), 101);
    auto rows = screen.InboxRows();
    ASSERT_EQ(rows.size(), 102u);
    EXPECT_EQ(rows.back().line, "seen");
    RegexMatcher time;
    // The row time is hours:minutes:seconds without leading zeros.
    EXPECT_TRUE(time.Create("^(0|[1-9][0-9]?):(0|[1-9][0-9]?):(0|[1-9][0-9]?)$", rows.back().time, true))
        << rows.back().time;
}

}  // namespace
}  // namespace lanxi
