/*
 * Tests keyword selection, the reply chance, the blacklist and statistics parsing as free
 * functions, then drives a RobotResponder built on fakes through its friend, group and temp
 * handlers. Each handler puts at most one OutgoingJob on the queue, which `Jobs()` drains so that
 * every check sees only what the last message produced. Settings are changed by copying the
 * published settings, editing the copy and publishing it again, so changes add up within a test.
 * The statistics file is copied from a fixture into a temporary folder, so tests may overwrite or
 * delete it.
 */
#include "robot/responder.h"

#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "foundation/numbers.h"
#include "robot/explain.h"
#include "robot/reply_engine.h"
#include "robot/statistics.h"
#include "support/printers.h"
#include "support/recording_platform.h"
#include "support/temp_folder.h"

namespace lanxi {
namespace {

// Help answers are built from this line, then `kFunctionList` unless learning mode is off, then
// the plugin lines; the `\r\n` at its end separates it from whatever follows.
const std::string kWelcome = "欢迎使用【岚汐】-SDGundam机器人！\r\n";
const std::string kFunctionList =
    "【岚汐】功能列表：\r\n"
    "1.发送一条带有'GB'两字的信息可查询您所得GB\r\n"
    "2.发送一条带有'经验'两字的信息可查询您所得经验\r\n"
    "3.发送一条带有'OC'或‘强化’两字的信息可查询您OC情况\r\n"
    "4.发送一条带有'关机'两字的信息可关闭您的电脑\r\n"
    "5.发送一条带有'掉线'两字的信息可查询您的掉线重连情况\r\n"
    "6.发送一条带有'多久'或‘时间’两字的信息可查询您的挂机时间总长\r\n";
// The fixture is copied rather than used in place, because some tests remove or rewrite the file
// the responder reads.
const std::string kFixture = std::string(LANXI_SOURCE_DIR) + "/tests/fixtures/robot/statistics.DAT";
// Published as the only owner by the fixture constructor and used as the default sender in
// `FriendAnswer`, so plain friend tests run as an owner.
const std::string kOwner = "10001";

// --- keyword selection -----------------------------------------------------------------------

// How often each reply is drawn in `draws` picks with a fixed seed.
std::map<std::string, int> Draws(const std::vector<ReplyPair>& library, const std::string& message, int draws,
                                 const std::string& defaultReply = {}) {
    // A fixed seed makes the counts repeatable, so the tie test's bounds either always hold or
    // always fail.
    std::mt19937 random(12345);
    std::map<std::string, int> counts;
    // The library and its index are built once per call, and every draw in the loop reuses them.
    KeywordLibrary indexed(library);
    // The whole map is compared in the tests, so a single draw of any unexpected reply makes the
    // check fail.
    for (int i = 0; i < draws; ++i) ++counts[PickKeywordReply(indexed, message, defaultReply, random)];
    return counts;
}

TEST(PickKeywordReply, TheLongestContainedKeywordWins) {
    EXPECT_EQ(Draws({{"ab", "r1"}, {"abc", "r2"}}, "xabcx", 200), (std::map<std::string, int>{{"r2", 200}}));
    // The pairs swapped give the same winner: length decides, not the order in the library.
    EXPECT_EQ(Draws({{"abc", "r2"}, {"ab", "r1"}}, "xabcx", 200), (std::map<std::string, int>{{"r2", 200}}));
    // A two-character Chinese keyword is 4 bytes, "hello" is 5.
    EXPECT_EQ(Draws({{"你好", "cn"}, {"hello", "en"}}, "你好 hello", 100), (std::map<std::string, int>{{"en", 100}}));
    // With "hel" at 3 bytes, the 4-byte Chinese keyword is now the longest one contained in the
    // message.
    EXPECT_EQ(Draws({{"你好", "cn"}, {"hel", "en"}}, "你好 hello", 100), (std::map<std::string, int>{{"cn", 100}}));
    // Letters are compared without regard to case.
    EXPECT_EQ(Draws({{"OK", "fine"}}, "ok then", 1), (std::map<std::string, int>{{"fine", 1}}));
    // No match inside a double-byte character: BB 66 is one character whose second byte is "f".
    EXPECT_EQ(Draws({{"f", "eff"}}, "\xBB\x66", 1, "none"), (std::map<std::string, int>{{"none", 1}}));
}

TEST(PickKeywordReply, EquallyLongKeywordsShareTheDraw) {
    // "x" also matches but is shorter, so exactly three replies are drawn, each near 1000 of the
    // 3000 draws.
    auto counts = Draws({{"hi", "r1"}, {"hi", "r2"}, {"yo", "r3"}, {"x", "short"}}, "hi yo x", 3000);
    ASSERT_EQ(counts.size(), 3u);
    for (const char* reply : {"r1", "r2", "r3"}) {
        EXPECT_GT(counts[reply], 850) << reply;
        EXPECT_LT(counts[reply], 1150) << reply;
    }
}

// The empty keyword matches any non-empty message but loses to any real match; with an empty
// message even it does not match, so the default is drawn.
TEST(PickKeywordReply, EmptyKeywordsAndTheDefaultReply) {
    std::vector<ReplyPair> library = {{"", "anything"}, {"hi", "hello"}};
    EXPECT_EQ(Draws(library, "hi", 50), (std::map<std::string, int>{{"hello", 50}}));
    EXPECT_EQ(Draws(library, "other", 50), (std::map<std::string, int>{{"anything", 50}}));
    EXPECT_EQ(Draws(library, "", 1, "dflt"), (std::map<std::string, int>{{"dflt", 1}}));
    // An empty default reply is still returned as a value, here counted under the empty string.
    EXPECT_EQ(Draws({{"zz", "r"}}, "hi", 1, ""), (std::map<std::string, int>{{"", 1}}));
}

TEST(ReplyChanceHit, ReadsTheChanceAsAnInteger) {
    std::mt19937 random(1);
    auto hits = [&](const char* chance) {
        int count = 0;
        // `ReplyChanceHit` yields a bool, so adding it counts the hits out of 1000.
        for (int i = 0; i < 1000; ++i) count += ReplyChanceHit(chance, random);
        return count;
    };
    EXPECT_EQ(hits("100"), 1000);
    EXPECT_EQ(hits("0"), 0);
    // Text that is not a number, and a negative number, never hit.
    EXPECT_EQ(hits("abc"), 0);
    EXPECT_EQ(hits("-3"), 0);
    // Only the leading number counts: "50%" reads as 50, so about half of 1000 draws hit.
    int half = hits("50%");
    EXPECT_GT(half, 400);
    EXPECT_LT(half, 600);
    // A leading blank and full-width digits still read as 100.
    EXPECT_EQ(hits(" １００"), 1000);
}

TEST(Blacklist, IsASubstringTest) {
    struct Case {
        const char* list;
        const char* number;
        bool blacklisted;
    } cases[] = {
        {"123456", "12345", true},   {"12345678", "1234567", true}, {"111,222", "222", true},
        {"111,222", "333", false},   {"111", "", true},             {"", "", false},
        {"", "123", false},
    };
    // Listing is a plain substring test with no regard for commas: "12345" is found inside
    // "123456", an empty number is found in any non-empty list, and an empty list holds nothing,
    // not even the empty number.
    for (const auto& c : cases) EXPECT_EQ(Blacklisted(c.list, c.number), c.blacklisted) << c.list << " / " << c.number;
}

// --- the handlers -----------------------------------------------------------------------------

class ResponderTest : public ::testing::Test {
protected:
    // The constructor body runs after every member, the responder included, has been built, so the
    // statistics file is only copied into place once the responder already holds its path.
    ResponderTest() {
        RobotSettings s;
        s.OwnerAccounts = kOwner;
        settings.Publish(s);
        std::filesystem::copy_file(kFixture, folder.Path("statistics.DAT"));
    }

    // The change is applied to a copy of the current settings, so earlier `Set` calls in the same
    // test stay in force.
    void Set(const std::function<void(RobotSettings&)>& change) {
        RobotSettings s = *settings.Get();
        change(s);
        settings.Publish(s);
    }

    // Takes jobs from the head until the queue is empty, so later calls start from an empty queue.
    std::vector<OutgoingJob> Jobs() {
        std::vector<OutgoingJob> jobs;
        while (auto job = queue.TakeHead()) jobs.push_back(*job);
        return jobs;
    }
    // The one friend answer to a message, or "" when nothing was queued.
    std::string FriendAnswer(const std::string& message, const std::string& account = kOwner) {
        // The friend's address is "uin-" plus the account, which is what the checks below expect
        // as the job's target.
        responder.OnFriendMessage(account, "uin-" + account, message);
        auto jobs = Jobs();
        // More than one job for one message fails the test, and so does a job of another kind or
        // target.
        EXPECT_LE(jobs.size(), 1u);
        if (jobs.empty()) return {};
        EXPECT_EQ(jobs[0].kind, JobKind::FriendText);
        EXPECT_EQ(jobs[0].target, "uin-" + account);
        return jobs[0].text;
    }

    test::TempFolder folder;
    SettingsHolder settings;
    ReplyLibrary library;
    test::FakePluginAsker plugins;
    OutgoingQueue queue;
    test::FakeWindowSystem windows;
    test::FakeClock clock;
    Watchdog watchdog{windows, clock};
    test::RecordingProgramStarter programs;
    test::RecordingPowerControl power;
    RobotResponder responder{{settings, library, plugins, queue, watchdog, programs, power, "launch-game",
                              folder.Prefix() + "statistics.DAT"},
                             42};
};

TEST_F(ResponderTest, FriendCommandsAreTestedInTableOrder) {
    // No plugin lines, so command answers can be compared exactly.
    plugins.SetLines("");
    const std::string gb = "主人，您从开始到现在一共赚了1500GB";
    const std::string experience = "主人，您从开始到现在一共刷了300经验值";
    const std::string enhancement = "报告主人，您一共强化了40次，强化成功12.5次，一共用了3张保障卡";
    const std::string playTime = "亲~您的SD敢达挂机总时间为：12小时5分钟7秒";
    const std::string drop = "您最近的掉线时间是：\r\n您最近的重连时间是：";
    struct Case {
        const char* message;
        std::string answer;
    } cases[] = {
        {"全部功能", kWelcome + kFunctionList},
        {"我掉线了吗1", drop},
        {"2013", gb},
        {"gb?", gb},
        {"调戏", "不要嘛~主人。讨厌啦~"},
        {"聊经验", "抱歉喔主人~岚汐机器人拒绝闲聊"},
        {"经验", experience},
        {"2", experience},
        {"强化", enhancement},
        {"OC", enhancement},
        {"挂机时间", playTime},
        {"多久了", playTime},
        {"怎么用", kWelcome + kFunctionList},
    };
    // The cases run in order on one responder: the drop report launches the game once, and no
    // message here asks for a power-off.
    for (const auto& c : cases) EXPECT_EQ(FriendAnswer(c.message), c.answer) << c.message;
    // Only the one drop request in the table starts the configured program, and only once.
    EXPECT_EQ(programs.Started(), (std::vector<std::string>{"launch-game"}));
    EXPECT_EQ(power.PowerOffs(), 0);
}

TEST_F(ResponderTest, EveryCommandReplyEndsWithThePluginLines) {
    const std::string lines = "发送：天气 作用：查天气\r\n";
    plugins.SetLines(lines);
    // Plugin lines are appended even to a canned command reply; with learning mode off the help
    // text loses the function list but keeps the lines, and `HelpText` agrees.
    EXPECT_EQ(FriendAnswer("调戏"), "不要嘛~主人。讨厌啦~" + lines);
    Set([](RobotSettings& s) { s.LearningMode = false; });
    EXPECT_EQ(FriendAnswer("功能"), kWelcome + lines);
    EXPECT_EQ(responder.HelpText(), kWelcome + lines);
}

TEST_F(ResponderTest, FriendMessagesWithoutACommandGoToPluginsThenTheLibraryWithoutAChance) {
    // A zero chance does not stop friend answers from the library; a plugin answer is tried before
    // the library, and an empty default reply queues nothing.
    Set([](RobotSettings& s) { s.ReplyChance = "0"; });
    library.Replace({{"hello", "hi there"}});
    plugins.Answer("weather", "sunny");
    EXPECT_EQ(FriendAnswer("weather hello"), "sunny");
    EXPECT_EQ(FriendAnswer("hello"), "hi there");
    EXPECT_EQ(FriendAnswer("nothing"), "");
    Set([](RobotSettings& s) { s.DefaultReply = "?"; });
    EXPECT_EQ(FriendAnswer("nothing"), "?");
}

TEST_F(ResponderTest, EveryQueuedReplyCarriesItsSource) {
    Set([](RobotSettings& s) {
        s.ReplyChance = "100";
        s.DefaultReply = "?";
    });
    // Pair positions are zero-based in `KeywordSource`, so "晚安" at position 3 is named by
    // `KeywordSource("晚安", 3)`.
    library.Replace({{"hello", "hi"}, {"hello", "hey"}, {"hell", "short"}, {"晚安", "好梦"}});
    plugins.Answer("weather", "sunny");
    enum Kind { Friend, Group, Temp };
    struct Case {
        Kind kind;
        const char* message;
        std::string source;
    } cases[] = {
        // The first command word in table order decides, not the first in the message.
        {Friend, "关机 2 掉线", CommandSource("掉线")},
        {Friend, "oc 多久", CommandSource("多久")},
        {Friend, "怎么用", HelpSource("怎么用")},
        {Friend, "weather hello", PluginSource("weather.zrp.so", "weather")},
        {Friend, "晚安", KeywordSource("晚安", 3)},
        {Friend, "nothing", "default reply"},
        {Group, "功能", HelpSource("功能")},
        {Group, "room 101", HelpSource("1")},
        {Group, "weather", PluginSource("weather.zrp.so", "weather")},
        {Group, "say 晚安", KeywordSource("晚安", 3)},
        {Group, "zz", "default reply"},
        {Temp, "全部功能", HelpSource("全部功能")},
        {Temp, "GB 晚安", KeywordSource("晚安", 3)},
    };
    for (const auto& c : cases) {
        // Each handler returns the reply it chose, and it must match the job it queued, text and
        // source.
        ChosenReply chosen = c.kind == Friend  ? responder.OnFriendMessage("20002", "uin-1", c.message)
                             : c.kind == Group ? responder.OnGroupMessage("300", "code-3", c.message, "guin-3", "20002")
                                               : responder.OnTempMessage("20002", "uin-1", "chat-1", c.message);
        auto jobs = Jobs();
        ASSERT_EQ(jobs.size(), 1u) << c.message;
        EXPECT_EQ(jobs[0].source, c.source) << c.message;
        // The message box is told what was queued.
        EXPECT_EQ(chosen.text + " / " + chosen.source, jobs[0].text + " / " + jobs[0].source) << c.message;
    }
    // Equally long keywords share the draw; the source names the pair that was drawn.
    std::set<std::string> drawn;
    // Forty friend messages with two equal "hello" pairs: both must be drawn at least once, which
    // a fair draw misses only with odds of about 2 in 2^40.
    for (int i = 0; i < 40; ++i) {
        responder.OnFriendMessage("20002", "uin-1", "hello");
        for (const OutgoingJob& job : Jobs()) drawn.insert(job.text + " / " + job.source);
    }
    EXPECT_EQ(drawn,
              (std::set<std::string>{"hi / " + KeywordSource("hello", 0), "hey / " + KeywordSource("hello", 1)}));
    // The source text counts pairs from one, so position 1 is "pair 2".
    EXPECT_EQ(KeywordSource("hello", 1), "keyword \"hello\", pair 2 of reply.ini");
}

// The explanation names the answer and the source the robot then really queues, and shows
// each step it took; it runs no command.
TEST_F(ResponderTest, TheExplanationAgreesWithWhatIsQueued) {
    Set([](RobotSettings& s) {
        s.ReplyChance = "100";
        s.DefaultReply = "?";
        // Only the blacklist case uses this account.
        s.Blacklist = "99999";
    });
    // A shorter keyword comes first in the file, and "hell" and "晚安" are equally long (4 bytes
    // in GBK): the longest contained keyword wins, not the first, and equal lengths share the draw.
    library.Replace({{"hell", "short"}, {"hello", "hi"}, {"晚安", "好梦"}, {"hello", "hey"}, {"empty", ""}});
    plugins.Answer("weather", "sunny");
    struct Case {
        ExplainChat chat;
        const char* message;
        const char* sender;
        const char* step;  // one line the explanation must hold
    } cases[] = {
        {ExplainChat::Friend, "关机", "20002", "commands: \"关机\" decides"},
        {ExplainChat::Friend, "功能", "20002", "commands: \"功能\" asks for the help text"},
        {ExplainChat::Friend, "weather 晚安", "20002", "plugins: asked weather.zrp.so (trigger \"weather\"): answered"},
        {ExplainChat::Friend, "晚安 hell", "20002", "  \"hell\", 4 bytes, pair 1"},
        {ExplainChat::Friend, "晚安 hell", "20002", "tie: 2 pairs of 4 bytes share the draw, each 1 in 2"},
        {ExplainChat::Friend, "hello", "20002", "  \"hello\", 5 bytes, pairs 2,4"},
        {ExplainChat::Friend, "hello", "20002", "tie: 2 pairs of 5 bytes share the draw, each 1 in 2"},
        {ExplainChat::Friend, "hell 晚安", "20002", "tie: 2 pairs of 4 bytes share the draw, each 1 in 2"},
        {ExplainChat::Friend, "hell", "20002", "tie: none, the longest keyword \"hell\" has one pair"},
        {ExplainChat::Friend, "nothing", "20002", "default reply"},
        {ExplainChat::Friend, "empty", "20002", "  \"empty\", 5 bytes, pair 5"},
        {ExplainChat::Friend, "晚安", "99999", "blacklist: 99999 is listed, so no answer"},
        {ExplainChat::Group, "room 1", "20002", "commands: \"1\" asks for the help text"},
        {ExplainChat::Group, "晚安", "20002",
         "chance: the library answers a group message when a draw of 1..100 is at most 100: probability 100%"},
        {ExplainChat::Temp, "关机 晚安", "20002", "tie: none, the longest keyword \"晚安\" has one pair"},
    };
    // For each case the explanation is made from the current settings and a library snapshot, one
    // of its steps must begin with the expected line, and then the same message goes through the
    // real handler.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Explanation why = ExplainReply(c.chat, c.message, c.sender, *settings.Get(), *library.Snapshot(), plugins);
        bool found = false;
        for (const std::string& step : why.steps) found = found || step.rfind(c.step, 0) == 0;
        EXPECT_TRUE(found) << "no step " << c.step;
        if (c.chat == ExplainChat::Friend) responder.OnFriendMessage(c.sender, "uin-1", c.message);
        else if (c.chat == ExplainChat::Group) responder.OnGroupMessage("300", "code-3", c.message, "guin-3", c.sender);
        else responder.OnTempMessage(c.sender, "uin-1", "chat-1", c.message);
        auto jobs = Jobs();
        // Whether anything is queued must agree with the explanation's verdict; nothing queued
        // ends the case.
        ASSERT_EQ(jobs.size(), why.answers ? 1u : 0u);
        if (jobs.empty()) continue;
        // One candidate reply must be queued exactly; no candidates means a command report, where
        // only the source is compared; several mean a tie, where the queued text is one of them
        // and its source is part of the explanation's.
        if (why.replies.size() == 1) {
            EXPECT_EQ(jobs[0].text, why.replies[0]);
            EXPECT_EQ(jobs[0].source, why.source);
        } else if (why.replies.empty()) {
            EXPECT_EQ(jobs[0].source, why.source);  // a command's report
        } else {
            EXPECT_NE(std::find(why.replies.begin(), why.replies.end(), jobs[0].text), why.replies.end());
            EXPECT_NE(why.source.find(jobs[0].source), std::string::npos);
        }
    }
    // Sender 20002 is not an owner, so the "关机" case never powers off.
    EXPECT_EQ(power.PowerOffs(), 0);
    // No chance: the group gets no library answer, and the explanation says so.
    Set([](RobotSettings& s) { s.ReplyChance = "0"; });
    // With chance 0 the explanation says a group gets no library answer, and the handler queues
    // none.
    Explanation never = ExplainReply(ExplainChat::Group, "晚安", "", *settings.Get(), *library.Snapshot(), plugins);
    EXPECT_FALSE(never.answers);
    responder.OnGroupMessage("300", "code-3", "晚安", "guin-3", "20002");
    EXPECT_TRUE(Jobs().empty());
}

TEST_F(ResponderTest, OnlyOwnersPowerOffOrStartTheGame) {
    Set([](RobotSettings& s) { s.OwnerAccounts = "10001, 10002"; });
    plugins.SetLines("");
    // Owners are read from a comma-and-blank list, and the second owner can power off.
    EXPECT_EQ(FriendAnswer("关机", "10002"), "岚汐提示您：您的系统正在关机中......");
    EXPECT_EQ(power.PowerOffs(), 1);

    // Unlike the blacklist, owners are matched as whole accounts: a prefix, a longer number,
    // another number and an empty sender are all strangers.
    for (const char* stranger : {"1000", "100011", "20001", ""}) {
        std::string answer = FriendAnswer("关机", stranger);
        EXPECT_NE(answer.find("只有主人号码"), std::string::npos) << stranger;
        EXPECT_EQ(answer.find("正在关机中"), std::string::npos) << stranger;
        answer = FriendAnswer("掉线", stranger);
        // A stranger still gets the drop times, followed by the owners-only notice, but the game
        // is not started.
        EXPECT_EQ(answer.rfind("您最近的掉线时间是：", 0), 0u) << stranger;  // the times are still told
        EXPECT_NE(answer.find("只有主人号码"), std::string::npos) << stranger;
    }
    EXPECT_EQ(power.PowerOffs(), 1);
    EXPECT_TRUE(programs.Started().empty());

    // An empty owner list names nobody, not even the old owner.
    Set([](RobotSettings& s) { s.OwnerAccounts = ""; });  // empty: nobody
    FriendAnswer("关机", "10001");
    EXPECT_EQ(power.PowerOffs(), 1);
}

TEST_F(ResponderTest, ALaunchOrPowerOffThatFailsIsLoggedWithItsReason) {
    Set([](RobotSettings& s) { s.OwnerAccounts = kOwner; });
    plugins.SetLines("");
    std::vector<std::string> logged;  // the responder logs on this thread
    // Only warnings and worse are kept, so the two failures are the whole log.
    SetLogSink([&](LogLevel level, std::string_view area, std::string_view text) {
        if (level >= LogLevel::Warning) logged.push_back(std::string(area) + ": " + std::string(text));
    });
    programs.FailWith("launch-game: No such file or directory");
    power.FailWith("poweroff: Permission denied");
    // The answers are the usual ones: the failure is for the log, not the chat.
    EXPECT_EQ(FriendAnswer("掉线").rfind("您最近的掉线时间是：", 0), 0u);
    EXPECT_EQ(FriendAnswer("关机"), "岚汐提示您：您的系统正在关机中......");
    SetLogSink({});
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("launch-game: No such file or directory"), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find("poweroff: Permission denied"), std::string::npos) << logged[1];
}

TEST_F(ResponderTest, ABlacklistedFriendGetsNothingNotEvenAShutdown) {
    // The owner account is blacklisted, which silences even commands with side effects.
    Set([](RobotSettings& s) { s.Blacklist = "999,10001"; });
    EXPECT_EQ(FriendAnswer("关机"), "");
    EXPECT_EQ(FriendAnswer("掉线"), "");
    EXPECT_EQ(power.PowerOffs(), 0);
    EXPECT_TRUE(programs.Started().empty());
}

TEST_F(ResponderTest, DropReportTellsTheWatchdogTimes) {
    plugins.SetLines("");
    // The clock is set to 9:05:07; a check without a game client window records that as the drop
    // time, and no reconnect is seen.
    clock.Set(9, 5, 7);
    watchdog.CheckGameClient();  // no client window
    EXPECT_EQ(FriendAnswer("掉线"),
              "您最近的掉线时间是：9时5分7秒\r\n您最近的重连时间是：没有检测到重连举动\r\n岚汐助手正在为您强制启动SD敢达客户端");
}

TEST_F(ResponderTest, GroupMessages) {
    plugins.SetLines("");
    library.Replace({{"hello", "hi"}});
    plugins.Answer("weather", "sunny");
    // Group jobs go to "guin-" plus the group and carry "code-" plus the group as their extra
    // field.
    auto answer = [&](const std::string& message, const std::string& group = "5555", const std::string& sender = "777") {
        responder.OnGroupMessage(group, "code-" + group, message, "guin-" + group, sender);
        auto jobs = Jobs();
        EXPECT_LE(jobs.size(), 1u);
        if (jobs.empty()) return std::string("(none)");
        EXPECT_EQ(jobs[0].kind, JobKind::GroupText);
        EXPECT_EQ(jobs[0].target, "guin-" + group);
        EXPECT_EQ(jobs[0].extra, "code-" + group);
        return jobs[0].text;
    };
    // Messages arrive quoted; in a group any "1", as in "2013", asks for the help text.
    EXPECT_EQ(answer("\"2013\""), kWelcome + kFunctionList);  // any 1 gets the help text in a group
    EXPECT_EQ(answer("\"功能\""), kWelcome + kFunctionList);
    EXPECT_EQ(answer("\"say hello\""), "hi");
    EXPECT_EQ(answer("\"nothing\""), "(none)");

    // At chance 0 a plugin still answers but the library does not; at chance 100 a message
    // matching nothing gets the default reply.
    Set([](RobotSettings& s) { s.ReplyChance = "0"; s.DefaultReply = "dflt"; });
    EXPECT_EQ(answer("\"weather\""), "sunny");  // a plugin answer whatever the chance
    EXPECT_EQ(answer("\"say hello\""), "(none)");
    Set([](RobotSettings& s) { s.ReplyChance = "100"; });
    EXPECT_EQ(answer("\"nothing\""), "dflt");

    // The blacklist is checked against both the group and the sender: listing 5555 silences that
    // group, and in another group an empty sender or a sender contained in the list gets nothing.
    EXPECT_EQ(answer("\"say hello\"", "5555", ""), "hi");  // empty sender, empty blacklist
    Set([](RobotSettings& s) { s.Blacklist = "5555"; });
    EXPECT_EQ(answer("\"功能\""), "(none)");
    EXPECT_EQ(answer("\"say hello\"", "6666", ""), "(none)");  // empty sender, list not empty
    EXPECT_EQ(answer("\"say hello\"", "6666", "55"), "(none)");  // a sender the list contains
    EXPECT_EQ(answer("\"say hello\"", "6666", "888"), "hi");
}

TEST_F(ResponderTest, TempMessages) {
    plugins.SetLines("");
    // Both keywords look like commands, but in temp chats only some command words act as commands,
    // so "功能" and "2013" reach the library.
    library.Replace({{"2013", "year"}, {"功能", "feature"}});
    auto answer = [&](const std::string& message, const std::string& account = "777") {
        responder.OnTempMessage(account, "uin-" + account, "chat-1", message);
        auto jobs = Jobs();
        EXPECT_LE(jobs.size(), 1u);
        if (jobs.empty()) return std::string("(none)");
        EXPECT_EQ(jobs[0].kind, JobKind::TempText);
        EXPECT_EQ(jobs[0].target, "uin-" + account);
        EXPECT_EQ(jobs[0].extra, "chat-1");
        return jobs[0].text;
    };
    Set([](RobotSettings& s) { s.ReplyChance = "0"; });  // no chance test for temporary chats
    EXPECT_EQ(answer("\"全部功能\""), kWelcome + kFunctionList);
    EXPECT_EQ(answer("\"功能\""), "feature");
    EXPECT_EQ(answer("\"2013\""), "year");
    EXPECT_EQ(answer("\"other\""), "(none)");
    Set([](RobotSettings& s) { s.DefaultReply = "dflt"; });
    EXPECT_EQ(answer("\"other\""), "dflt");
    Set([](RobotSettings& s) { s.Blacklist = "777"; });
    EXPECT_EQ(answer("\"全部功能\""), "(none)");
}

TEST_F(ResponderTest, EveryAnswerPassesTheGuard) {
    plugins.SetLines("");
    plugins.Answer("复读", "复读：x");
    // At most two answers a minute per conversation, and the account "9999" is taken for the robot
    // itself.
    ReplyGuard guard(clock, 2, [] { return std::string("9999"); });
    responder.UseGuard(&guard);
    // The robot's own account is not even asked about.
    responder.OnFriendMessage("9999", "uin-self", "复读 x");
    responder.OnGroupMessage("5555", "code", "\"复读 x\"", "guin", "9999");
    responder.OnTempMessage("9999", "uin-self", "chat", "复读 x");
    EXPECT_TRUE(plugins.Asked().empty());
    EXPECT_TRUE(Jobs().empty());

    // Two answers a minute to each conversation, whichever handler answers.
    for (int i = 0; i < 3; ++i) {
        responder.OnFriendMessage("777", "uin-777", "复读 x");
        responder.OnTempMessage("777", "uin-777", "chat", "复读 x");
        responder.OnFriendMessage("777", "uin-777", "功能");
    }
    std::map<JobKind, int> counts;
    for (const OutgoingJob& job : Jobs()) ++counts[job.kind];
    EXPECT_EQ(counts, (std::map<JobKind, int>{{JobKind::FriendText, 2}, {JobKind::TempText, 2}}));

    // In a group, a repeat of the robot's last answer there gets none.
    responder.OnGroupMessage("5555", "code", "\"复读 x\"", "guin", "777");
    EXPECT_EQ(Jobs().size(), 1u);
    responder.OnGroupMessage("5555", "code", "\"复读：x\"", "guin", "888");
    EXPECT_TRUE(Jobs().empty());
    // A minute later the friend conversation's window has room again.
    clock.AdvanceSeconds(60);
    responder.OnFriendMessage("777", "uin-777", "功能");
    EXPECT_EQ(Jobs().size(), 1u);
}

// --- statistics ---------------------------------------------------------------------------------

TEST(StatValue, ReadsTheLeadingNumberBetweenKeyAndMarker) {
    struct Case {
        std::string text, key, marker;
        double value;
    } cases[] = {
        {"A=12.5B", "A=", "B", 12.5},
        {"a= ４２xB", "A=", "b", 42},       // case-insensitive, full-width digits, blanks
        {"A=1.5e3B", "A=", "B", 1500},
        {"A=-7B", "A=", "B", -7},
        {"A=xB", "A=", "B", 0},
        {"A=12", "A=", "B", 0},            // missing marker
        {"B=12A", "A=", "B", 0},           // missing key
        {"E=300\r\nAllScript", "E=", "s", 300},
        {"E=300", "E=", "s", 300},         // no s after the key: the end of the text
        {"E=1e400B", "E=", "B", 0},        // out of range
    };
    // A missing key or marker, text that is not a number and a value out of range all read as 0;
    // with no marker after the key the number runs to the end of the text.
    for (const auto& c : cases) EXPECT_EQ(StatValue(c.text, c.key, c.marker), c.value) << c.text;
    // Whole numbers print without a point, 1/3 shows 13 significant digits, and 1e20 switches to
    // exponent form.
    EXPECT_EQ(FormatNumber(500), "500");
    EXPECT_EQ(FormatNumber(12.5), "12.5");
    EXPECT_EQ(FormatNumber(-1000), "-1000");
    EXPECT_EQ(FormatNumber(1e20), "1e+20");
    EXPECT_EQ(FormatNumber(1.0 / 3), "0.3333333333333");
}

TEST_F(ResponderTest, ReportsShowGrowthSinceTheBaselines) {
    plugins.SetLines("");
    // The baselines are read from this file, then the fixture is put back to measure the growth
    // against it.
    folder.Write("statistics.DAT", "AllGbTotal=1000.9\r\nAllExperienceTotal=100.7\r\n");
    responder.ReadBaselines();
    // 1000.9 is cut to 1000, not rounded to 1001.
    EXPECT_EQ(responder.GbBaseline(), 1000);  // fractions are cut off
    EXPECT_EQ(responder.ExperienceBaseline(), 100);
    std::filesystem::remove(folder.Path("statistics.DAT"));
    std::filesystem::copy_file(kFixture, folder.Path("statistics.DAT"));
    // The fixture gives 1500 GB and 300 experience, the values the first friend test shows with
    // zero baselines, so the growth is 500 and 200.
    EXPECT_EQ(FriendAnswer("GB"), "主人，您从开始到现在一共赚了500GB");
    EXPECT_EQ(FriendAnswer("经验"), "主人，您从开始到现在一共刷了200经验值");

    // A missing file reads as zeros: the growth is the negative baseline.
    std::filesystem::remove(folder.Path("statistics.DAT"));
    // A missing file reads as zero, so the GB growth is minus the 1000 baseline, and every
    // enhancement count is 0.
    EXPECT_EQ(FriendAnswer("GB"), "主人，您从开始到现在一共赚了-1000GB");
    EXPECT_EQ(FriendAnswer("强化"), "报告主人，您一共强化了0次，强化成功0次，一共用了0张保障卡");
    // The length argument keeps the embedded NUL, so all 11 bytes are written; text with no
    // recognised key reads as zero hours, minutes and seconds.
    folder.Write("statistics.DAT", std::string("\xFF\x00garbage=\x81", 11));
    EXPECT_EQ(FriendAnswer("时间"), "亲~您的SD敢达挂机总时间为：0小时0分钟0秒");
}

}  // namespace
}  // namespace lanxi
