// The console's door into the robot: what it keeps of the screen calls, the figures for
// /metrics, and the steering operations on a robot signed in to the in-process stand-in.

#include "app/console_door.h"

#include <cctype>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/counters.h"
#include "foundation/files.h"
#include "robot/responder.h"
#include "support/recording_platform.h"
#include "support/recording_screen.h"
#include "support/sim_fixture.h"
#include "support/wait.h"

namespace lanxi {
namespace {

namespace fs = std::filesystem;
namespace defaults = sim::defaults;
using namespace std::chrono_literals;

TEST(ConsoleDoor, KeepsTheMessageBoxNewestFirstBoundedAndHandsEveryCallOn) {
    test::RecordingScreen inner;
    ConsoleDoor door(inner);
    int told = 0;
    door.SetListener([&](ConsoleChange change) { told += change == ConsoleChange::Inbox; });
    const std::size_t total = ConsoleDoor::kInboxRows + 5;
    for (std::size_t i = 1; i <= total; ++i) door.AddInboxRow("好友", "12:00:00", "line " + std::to_string(i));

    ConsoleView view = door.View();
    ASSERT_EQ(view.Inbox.size(), ConsoleDoor::kInboxRows);
    EXPECT_EQ(view.Inbox.front().Line, "line " + std::to_string(total));
    EXPECT_EQ(view.Inbox.back().Line, "line 6");
    EXPECT_EQ(inner.InboxRows().size(), total) << "the front end's own screen still gets every row";
    EXPECT_EQ(told, static_cast<int>(total));

    // InboxAfter returns the rows whose Seq is above the one given, newest first. After the third
    // newest row there are exactly two, and after the newest there are none.
    std::vector<ConsoleInboxRow> newer = door.InboxAfter(view.Inbox[2].Seq);
    ASSERT_EQ(newer.size(), 2u);
    EXPECT_EQ(newer[0].Line, "line " + std::to_string(total));
    EXPECT_TRUE(door.InboxAfter(view.Inbox.front().Seq).empty());
}

TEST(ConsoleDoor, KeepsListsStatusSessionHealthAndLog) {
    test::RecordingScreen inner;
    ConsoleDoor door(inner);
    // Column 1 of a list row is kept as its Id and column 2 as its Name.
    door.SetListRows(ContactList::Friends, 2);
    door.SetListCell(ContactList::Friends, 0, 1, "615050000");
    door.SetListCell(ContactList::Friends, 0, 2, "<img src=x onerror=alert(1)>");
    // Groups was never sized, so a cell at row 3 grows that list to four rows, while a negative
    // row is dropped.
    door.SetListCell(ContactList::Groups, 3, 2, "群");  // a row past the size it was told
    door.SetListCell(ContactList::Groups, -1, 2, "ignored");
    door.ShowStatus(Status::Busy);
    door.ShowSessionState(false, "服务器没有回应");
    // TeeLog with a null sink still returns a sink that records into the door's log.
    LogSink sink = door.TeeLog(nullptr);
    // kLogEntries + 3 entries are written, so the oldest three fall out and the last one kept is
    // entry kLogEntries + 2.
    for (std::size_t i = 0; i < ConsoleDoor::kLogEntries + 3; ++i)
        sink(LogLevel::Warning, "poll", "entry " + std::to_string(i));

    ConsoleView view = door.View();
    ASSERT_EQ(view.Friends.size(), 2u);
    EXPECT_EQ(view.Friends[0].Id, "615050000");
    EXPECT_EQ(view.Friends[0].Name, "<img src=x onerror=alert(1)>")
        << "kept as the bytes it was; escaping is the page's";
    ASSERT_EQ(view.Groups.size(), 4u);
    EXPECT_EQ(view.Groups[3].Name, "群");
    EXPECT_EQ(view.ShownStatus, Status::Busy);
    // ShowSessionState(false, ...) leaves Answering false and keeps its text as the notice.
    EXPECT_FALSE(view.Answering);
    EXPECT_EQ(view.SessionNotice, "服务器没有回应");
    ASSERT_EQ(view.Log.size(), ConsoleDoor::kLogEntries);
    EXPECT_EQ(view.Log.back().Text, "entry " + std::to_string(ConsoleDoor::kLogEntries + 2));
    // Log Seqs are consecutive, so asking for the entries after the last Seq minus one yields only
    // the last entry.
    EXPECT_EQ(door.LogAfter(view.Log.back().Seq - 1).size(), 1u);

    door.ShowSessionState(true, "恢复");
    EXPECT_EQ(door.View().SessionNotice, "") << "the notice goes when the service answers again";
    // The status shown earlier was also handed on to the wrapped screen.
    EXPECT_EQ(inner.Statuses().back(), Status::Busy);
}

TEST(ConsoleDoor, SteeringWithoutARobotOrARowIsRefusedWithAReason) {
    test::RecordingScreen inner;
    ConsoleDoor door(inner);
    std::string error;
    // With no robot attached, SendTo fails with this reason even for row 0, and the library search
    // comes back empty.
    EXPECT_FALSE(door.SendTo(ContactList::Friends, 0, "hi", error));
    EXPECT_EQ(error, "the robot is not running");
    EXPECT_TRUE(door.SearchLibrary("").empty());
}

// ReplySourceOf maps each source string to a family. Strings built by the helper functions map to
// their own family, and a keyword choice of -1 maps to Default. Both the group rule and member
// notice texts map to GroupRule, the empty string to Person, and anything unknown to Other.
TEST(Metrics, ReplySourcesAreTheFamiliesOfTheSendLogsSources) {
    KeywordLibrary library;
    library.pairs.push_back(ReplyPair{"你好", "好"});
    const std::pair<std::string, ReplySource> cases[] = {
        {CommandSource("关机"), ReplySource::Command},
        {HelpSource("功能"), ReplySource::Help},
        {PluginSource("a.zrp", "#"), ReplySource::Plugin},
        {KeywordChoiceSource(library, 0), ReplySource::Keyword},
        {KeywordChoiceSource(library, -1), ReplySource::Default},
        {"group rule: welcome", ReplySource::GroupRule},
        {"member notice", ReplySource::GroupRule},
        {"shake reply", ReplySource::Shake},
        {"", ReplySource::Person},
        {"something new", ReplySource::Other},
    };
    for (const auto& [source, family] : cases) EXPECT_EQ(ReplySourceOf(source), family) << source;
}

TEST(Metrics, TheTextIsWellFormedAndTheHistogramCumulative) {
    RobotMetrics robot;
    // CountEvent takes the event kind as a number. Kind 1 is counted as a friend message, and an
    // out-of-range kind is dropped.
    robot.CountEvent(1);  // a friend's message
    robot.CountEvent(1);
    robot.CountEvent(999);  // out of range: ignored, not a crash
    robot.CountReply("keyword \"x\", pair 1 of reply.ini");
    // The plugin histogram is process-wide, so its counts are read before observing, and the
    // expected lines are built from that snapshot.
    counters::Histogram before = counters::PluginRoundTrip();
    counters::ObservePluginMs(3);
    counters::ObservePluginMs(7000);
    MetricsView view;
    view.robot = &robot;
    view.sends = SendCounts{4, 1, 2};
    // The refused outcome is the field set to 1, which the sends line must show.
    view.online = true;
    std::string text = MetricsText(view);

    // A comment line, or: name, at most one label with a quoted value, a space, a number.
    auto wellFormed = [](const std::string& line) {
        // HELP and TYPE comment lines pass only with the lanxi_ prefix.
        if (line.rfind("# HELP lanxi_", 0) == 0 || line.rfind("# TYPE lanxi_", 0) == 0) return true;
        std::size_t i = 0;
        while (i < line.size() && (std::islower(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
        // A line must start with a metric name made of lowercase letters and underscores only.
        if (i == 0) return false;
        if (i < line.size() && line[i] == '{') {
            std::size_t close = line.find("\"}", i);
            std::size_t open = line.find("=\"", i);
            // The label needs =" before the closing "}, and the first quote after the opening one
            // must be the closing one, so the value holds no quote.
            if (open == std::string::npos || close == std::string::npos || close < open ||
                line.find('"', open + 2) != close) {
                return false;
            }
            i = close + 2;
        }
        // After the name or label there must be one space and a non-empty value made of digits,
        // '.', 'e' or '+'.
        if (i >= line.size() || line[i] != ' ' || i + 1 == line.size()) return false;
        return line.find_first_not_of("0123456789.e+", i + 1) == std::string::npos;
    };
    std::size_t start = 0;
    // The text must end with a newline. Otherwise find would return npos for the last line, start
    // would wrap to 0, and the loop would never end.
    ASSERT_EQ(text.back(), '\n');
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string one = text.substr(start, end - start);
        EXPECT_TRUE(wellFormed(one)) << one;
        start = end + 1;
    }
    EXPECT_NE(text.find("lanxi_events_total{kind=\"friend_message\"} 2\n"), std::string::npos);
    EXPECT_NE(text.find("lanxi_replies_total{source=\"keyword\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("lanxi_sends_total{outcome=\"refused\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("lanxi_session_online 1\n"), std::string::npos);
    // 3 ms falls in the 5 ms bucket and every later one; 7 s only in +Inf.
    std::uint64_t upTo5 = before.counts[0] + before.counts[1];
    // before.counts holds per-bucket counts, and its first two buckets reach 5 ms. The cumulative
    // 0.005 line must therefore be their sum plus the new 3 ms call, and +Inf must be the earlier
    // total plus both calls.
    EXPECT_NE(text.find("lanxi_plugin_call_seconds_bucket{le=\"0.005\"} " + std::to_string(upTo5 + 1) + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("lanxi_plugin_call_seconds_bucket{le=\"+Inf\"} " + std::to_string(before.count + 2) + "\n"),
              std::string::npos);
    // A resident memory of 0 would mean the figure was not read.
    EXPECT_EQ(text.find("lanxi_resident_memory_bytes 0\n"), std::string::npos) << "resident memory is read";
}

class ConsoleDoorRobot : public test::SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        // The folder is named by process id and cleared first in case an earlier run left it. It
        // then gets config and plugin subfolders, and m_folder carries a trailing slash.
        m_root = fs::temp_directory_path() / ("lanxi-door-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "config");
        fs::create_directories(m_root / "plugin");
        m_folder = m_root.string() + "/";
    }
    void TearDown() override {
        m_app.reset();
        fs::remove_all(m_root);
        SimFixture::TearDown();
    }
    fs::path m_root;
    std::string m_folder;
    test::RecordingScreen m_inner;
    test::FakePlatform m_platform;
    std::unique_ptr<RobotApp> m_app;
};

TEST_F(ConsoleDoorRobot, SeesTheRobotAnswerCountsItAndSteersIt) {
    ConsoleDoor door(m_inner);
    // The robot's screen is the door, so every screen call passes through it on to m_inner. Attach
    // then gives the door the robot to steer.
    m_app = std::make_unique<RobotApp>(door, m_platform.services, LoadSystemConfig(m_folder, SimAddress()), m_folder);
    RobotApp& app = *m_app;
    door.Attach(app);
    ASSERT_EQ(app.SignIn(defaults::kAccount, defaults::kPassword, PasswordSource::Typed, Status::Online),
              RobotApp::SignInResult::SignedIn);
    app.StartUp();
    // The wait also checks the second row's Id, since the rows can exist before their cells are
    // filled.
    ASSERT_TRUE(test::WaitUntil([&] { return door.View().Friends.size() == 2 && !door.View().Friends[1].Id.empty(); },
                                10s, "the friend list"));

    EXPECT_EQ(door.View().ShownStatus, Status::Online) << "the status signed in with, though no screen call showed it";

    app.AddLibraryRow(ReplyPair{"口令", "回令"});
    ASSERT_TRUE(app.SaveLibrary().ok);
    EXPECT_EQ(door.SearchLibrary("回令").size(), 1u);
    Explanation why = app.Explain(ExplainChat::Friend, "口令", defaults::kFriendAccount);
    ASSERT_TRUE(why.answers);
    ASSERT_EQ(why.replies.size(), 1u);
    EXPECT_EQ(why.replies[0], "回令");
    EXPECT_EQ(ReplySourceOf(why.source), ReplySource::Keyword);
    EXPECT_TRUE(Sim().Sends().empty()) << "the tester sends nothing";

    sim::Event said;
    said.kind = sim::Event::FriendMessage;
    said.uin = defaults::kFriendUin;
    said.content = {sim::TextPiece(reinterpret_cast<const char*>(u8"口令"))};
    ASSERT_TRUE(Sim().Inject(defaults::kAccount, said));
    ASSERT_TRUE(test::WaitUntil([&] { return !Sim().Sends().empty(); }, 10s, "the keyword's answer"));
    EXPECT_FALSE(door.View().Inbox.empty());
    // Event kind 1 and the Keyword family are each counted once for that exchange.
    EXPECT_EQ(app.Metrics().Events(1), 1u);
    EXPECT_EQ(app.Metrics().Replies(ReplySource::Keyword), 1u);

    std::string error;
    // Row 7 lies past the two friends, so the send is refused with this reason.
    EXPECT_FALSE(door.SendTo(ContactList::Friends, 7, "hi", error));
    EXPECT_EQ(error, "no such row");
    ASSERT_TRUE(door.SendTo(ContactList::Friends, 0, "来自控制台", error)) << error;
    ASSERT_TRUE(test::WaitUntil([&] { return Sim().Sends().size() == 2; }, 10s, "the console's message"));
    // The message typed at the console is counted under the Person family, and the two sends are
    // the keyword answer and this one.
    EXPECT_EQ(app.Metrics().Replies(ReplySource::Person), 1u);
    // The stand-in records a send before the robot has read its answer and counted it.
    EXPECT_TRUE(test::WaitUntil([&] { return app.SendOutcomes().accepted == 2u; }, 10s, "both sends counted"));
}

}  // namespace
}  // namespace lanxi
