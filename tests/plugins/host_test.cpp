// The plugin host against real plugin libraries: the fixture plugins of
// tests/plugin_fixtures and the example plugins, copied into a fresh plugin/ folder per test.

#include "plugins/host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/log.h"
#include "lanxi/plugin.h"
#include "support/processes.h"

namespace lanxi {
namespace {

namespace fs = std::filesystem;
using test::Running;

std::string FixturePath(const std::string& name) {
    return std::string(LANXI_BINARY_DIR) + "/tests/plugin_fixtures/" + name + ".zrp.so";
}
std::string ExamplePath(const std::string& name) {
    return std::string(LANXI_BINARY_DIR) + "/examples/plugin/" + name + ".zrp.so";
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class PluginFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The helper program is built beside the terminal robot, not beside the tests.
        setenv(kPluginHelperVariable, LANXI_PLUGIN_HOST_PROGRAM, 1);
        // A sanitizer in a sanitized helper would turn a plugin's SIGSEGV into its own report
        // and an abort, and a plugin's exit(3) into a leak report's code or a late end; the
        // helper should end as it does in a plain build. (Only the helper reads these now: the
        // test has started.)
        for (const char* variable : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* now = std::getenv(variable);
            std::string options = now ? now : "";
            if (options.find("handle_segv=0") == std::string::npos) {
                options += options.empty() ? "handle_segv=0" : ":handle_segv=0";
                if (std::string(variable) == "ASAN_OPTIONS") options += ":detect_leaks=0";
                // ThreadSanitizer waits a second at exit by default: a plugin's exit(3) would
                // reach the robot after the time limit.
                if (std::string(variable) == "TSAN_OPTIONS") options += ":atexit_sleep_ms=0";
                setenv(variable, options.c_str(), 1);
            }
        }
        std::string pattern = (fs::temp_directory_path() / "lanxi-plugins-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_base = pattern;
        fs::create_directory(m_base / "plugin");
    }
    void TearDown() override { fs::remove_all(m_base); }

    // Copies a built library into plugin/ as `asName` (".zrp.so" appended).
    void Install(const std::string& built, const std::string& asName) {
        ASSERT_TRUE(fs::exists(built)) << built;
        fs::copy_file(built, Plugin(asName + ".zrp.so"));
    }
    fs::path Plugin(const std::string& file) const { return m_base / "plugin" / file; }
    std::string Base() const { return m_base.string(); }

    static std::vector<std::string> Files(const PluginHost& host) {
        std::vector<std::string> files;
        for (const PluginEntry& entry : host.Entries()) files.push_back(entry.file);
        return files;
    }
    static void EnableOnly(PluginHost& host, const std::string& file) {
        std::vector<PluginEntry> entries = host.Entries();
        for (std::size_t i = 0; i < entries.size(); ++i) host.SetEnabled(i, entries[i].file == file);
    }
    static void EnableAll(PluginHost& host) {
        for (std::size_t i = 0; i < host.Entries().size(); ++i) host.SetEnabled(i, true);
    }

    fs::path m_base;
};

TEST(PluginInfoText, FieldRules) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
        std::string end;  // field 7 when accepted
    };
    const Case cases[] = {
        {"seven fields", "n,v,a,d,s,h,e", true, "e"},
        {"six fields", "n,v,a,d,s,h", false, ""},
        {"eight fields", "n,v,a,d,s,h,e,x", false, ""},
        {"six and a trailing comma", "n,v,a,d,s,h,", false, ""},
        {"empty seventh field", "n,v,a,d,s,h,,", true, ""},
        {"two trailing commas drop one piece only", "n,v,a,d,s,h,,,", false, ""},
        {"empty name", ",v,a,d,s,h,e", false, ""},
        {"empty hint", "n,v,a,d,s,,e", false, ""},
        {"spaces are fields", " , , , , , , ", true, " "},
        {"empty text", "", false, ""},
        {"only commas", ",,,,,,", false, ""},
    };
    for (const Case& c : cases) {
        std::string reason;
        std::optional<PluginEntry> entry = ParseInfoText(c.text, reason);
        EXPECT_EQ(entry.has_value(), c.accepted) << c.name << ": " << reason;
        if (entry && c.accepted) {
            EXPECT_EQ(entry->triggerEnd, c.end) << c.name;
        }
        if (!c.accepted) {
            EXPECT_FALSE(reason.empty()) << c.name;
        }
    }
}

TEST(PluginTrigger, Forms) {
    auto entry = [](std::string start, std::string hint, std::string end) {
        PluginEntry e;
        e.triggerStart = std::move(start);
        e.triggerHint = std::move(hint);
        e.triggerEnd = std::move(end);
        return e;
    };
    const PluginEntry keyword = entry("天气", " ", " ");
    const PluginEntry letters = entry("gb", " ", " ");
    const PluginEntry delimited = entry("[", "内容", "]");
    const PluginEntry rest = entry("翻译", "内容", " ");
    const PluginEntry noEnd = entry("<", "x", "");
    const PluginEntry f = entry("f", " ", " ");
    struct Case {
        const char* name;
        const PluginEntry& plugin;
        std::string message;
        std::optional<std::string> argument;
    };
    const Case cases[] = {
        {"keyword inside the text", keyword, "今天天气好", ""},
        {"keyword absent", keyword, "今天晴", std::nullopt},
        {"keyword ignores letter case", letters, "my GB total", ""},
        {"no match inside a double-byte character", f, "說", std::nullopt},
        {"delimited", delimited, "x[a]y", "a"},
        {"delimited and empty", delimited, "x[]y", std::nullopt},
        {"delimited without its end", delimited, "x[a", std::nullopt},
        {"delimited takes the first end after the start", delimited, "[a]b]", "a"},
        {"empty end is never called", noEnd, "<abc>", std::nullopt},
        {"rest of text to the closing quote", rest, "\"翻译你好\"", "你好"},
        {"rest of text, friend form", rest, "翻译 hello world\"", " hello world"},
        {"rest of text ending at the start", rest, "\"请翻译\"", ""},
        {"rest of text absent", rest, "\"你好\"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TriggerArgument(c.plugin, c.message), c.argument) << c.name;
    }
    EXPECT_EQ(FormOf(keyword), TriggerForm::Keyword);
    EXPECT_EQ(FormOf(delimited), TriggerForm::Delimited);
    EXPECT_EQ(FormOf(rest), TriggerForm::RestOfText);
}

TEST_F(PluginFolder, ScanRegistersSoundLibrariesAndSaysWhyOthersAreSkipped) {
    for (const char* fixture : {"six", "seven", "eight", "trailing_comma", "empty_name", "empty_hint",
                                "empty_end", "spaces", "null_info", "huge_info", "no_info", "no_main"}) {
        Install(FixturePath(fixture), fixture);
    }
    WriteBytes(Plugin("text.zrp.so"), "this is not a library");
    WriteBytes(Plugin("zero.zrp.so"), "");
    fs::create_directory(Plugin("folder.zrp.so"));
    fs::copy_file(FixturePath("keyword"), Plugin("other.so"));  // wrong suffix: not listed
    fs::copy_file(FixturePath("keyword"), Plugin(".zrp.so"));   // no name before the suffix

    PluginHost host(Base());
    std::vector<SkippedPlugin> skipped = host.ScanPlugins();

    // Sound info texts, in file-name order; no_main registers (it fails only when asked).
    EXPECT_EQ(Files(host), (std::vector<std::string>{"empty_end.zrp.so", "no_main.zrp.so",
                                                     "seven.zrp.so", "spaces.zrp.so"}));
    struct Expected {
        std::string file;
        std::string reason;
    };
    const Expected expected[] = {
        {"eight.zrp.so", "8 fields"},          {"empty_hint.zrp.so", "field 6"},
        {"empty_name.zrp.so", "field 1"},      {"folder.zrp.so", "not a regular file"},
        {"huge_info.zrp.so", "longer than"},   {"no_info.zrp.so", "no export \"info\""},
        {"null_info.zrp.so", "0 fields"},      {"six.zrp.so", "6 fields"},
        {"text.zrp.so", "not a loadable"},     {"trailing_comma.zrp.so", "6 fields"},
        {"zero.zrp.so", "not a loadable"},
    };
    ASSERT_EQ(skipped.size(), std::size(expected));
    for (const Expected& e : expected) {
        auto it = std::find_if(skipped.begin(), skipped.end(),
                               [&](const SkippedPlugin& s) { return s.file == e.file; });
        ASSERT_NE(it, skipped.end()) << e.file;
        EXPECT_NE(it->reason.find(e.reason), std::string::npos) << e.file << ": " << it->reason;
    }

    // Fields keep their spaces; the empty seventh field stays empty.
    std::vector<PluginEntry> entries = host.Entries();
    EXPECT_EQ(entries[0].triggerEnd, "");
    const PluginEntry& spaced = entries[3];
    EXPECT_EQ(spaced.name, " spaced");
    EXPECT_EQ(spaced.version, "1.0 ");
    EXPECT_EQ(spaced.author, " tester");
    EXPECT_EQ(spaced.description, "keeps spaces ");
    EXPECT_EQ(spaced.triggerStart, " sp");
    for (const PluginEntry& entry : entries) EXPECT_FALSE(entry.enabled) << entry.file;

    // Libraries that were refused are not kept loaded.
    for (const std::string& path : host.LoadedLibraries()) {
        EXPECT_EQ(path.find("eight"), std::string::npos) << path;
        EXPECT_EQ(path.find("no_info"), std::string::npos) << path;
    }
}

TEST_F(PluginFolder, EachTriggerFormReachesItsLibraryWithItsArgument) {
    Install(FixturePath("keyword"), "a_keyword");
    Install(FixturePath("delimited"), "b_delimited");
    Install(FixturePath("rest"), "c_rest");
    Install(FixturePath("empty_end"), "d_empty_end");
    PluginHost host(Base());
    host.ScanPlugins();
    EnableAll(host);

    EXPECT_EQ(host.AskPlugins("今天天气好"), "kw:");
    EXPECT_EQ(host.AskPlugins("x[a]y"), "dl:a");
    EXPECT_EQ(host.AskPlugins("x[]y"), "");
    EXPECT_EQ(host.AskPlugins("\"翻译早上好\""), "rt:早上好");
    EXPECT_EQ(host.AskPlugins("\"翻译\""), "rt:");
    EXPECT_EQ(host.AskPlugins("<x>"), "");  // the empty-end plugin is listed, never called
    EXPECT_EQ(host.AskPlugins("nothing here"), "");
}

TEST_F(PluginFolder, AskingFollowsRegistryOrderPastEmptyAndBrokenAnswers) {
    // Every one of these fires on 天气; the file names set the order.
    Install(FixturePath("null_answer"), "a_null");
    Install(FixturePath("empty_answer"), "b_empty");
    Install(FixturePath("huge_answer"), "c_huge");
    Install(FixturePath("no_main"), "d_no_main");
    Install(FixturePath("second_keyword"), "e_second");
    Install(FixturePath("keyword"), "f_first");
    PluginHost host(Base());
    ASSERT_TRUE(host.ScanPlugins().empty());
    ASSERT_EQ(host.Entries().size(), 6u);

    EXPECT_EQ(host.AskPlugins("天气"), "") << "nothing is enabled";
    EnableAll(host);
    EXPECT_EQ(host.AskPlugins("天气"), "kw2:");
    // Which plugin answered, and what every one asked before it said.
    PluginAnswer why = host.AskPluginsWhy("天气");
    EXPECT_EQ(why.text, "kw2:");
    EXPECT_EQ(why.file, "e_second.zrp.so");
    EXPECT_EQ(why.trigger, "天气");
    std::vector<std::string> asked;
    for (const PluginAsked& a : why.asked) asked.push_back(a.file + "=" + a.answer + (a.fault.empty() ? "" : "!"));
    EXPECT_EQ(asked, (std::vector<std::string>{"a_null.zrp.so=", "b_empty.zrp.so=", "c_huge.zrp.so=!",
                                               "d_no_main.zrp.so=!", "e_second.zrp.so=kw2:"}));
    // Unticking applies to the very next message, and touches no state file.
    host.SetEnabled(4, false);
    EXPECT_EQ(host.AskPlugins("天气"), "kw:");
    EXPECT_FALSE(fs::exists(Plugin("e_second.zrp.so.ini")));
    host.SetEnabled(5, false);
    EXPECT_EQ(host.AskPlugins("天气"), "");
    EXPECT_FALSE(host.SetEnabled(6, true));
}

TEST_F(PluginFolder, StateFilesKeepTheirExactBytes) {
    for (const char* name : {"a", "b", "c", "d", "e"}) Install(FixturePath("keyword"), name);
    WriteBytes(Plugin("a.zrp.so.ini"), "1");
    WriteBytes(Plugin("b.zrp.so.ini"), "1\r\n");
    WriteBytes(Plugin("c.zrp.so.ini"), "0");
    WriteBytes(Plugin("d.zrp.so.ini"), " 1");
    // e has no state file at all.
    PluginHost host(Base());
    host.ScanPlugins();
    host.LoadPluginStates();
    std::vector<bool> ticks;
    for (const PluginEntry& entry : host.Entries()) ticks.push_back(entry.enabled);
    EXPECT_EQ(ticks, (std::vector<bool>{true, false, false, false, false}));

    host.SetEnabled(0, false);
    host.SetEnabled(4, true);
    ASSERT_TRUE(host.SavePluginStates());
    EXPECT_EQ(ReadBytes(Plugin("a.zrp.so.ini")), "0");
    EXPECT_EQ(ReadBytes(Plugin("b.zrp.so.ini")), "0");
    EXPECT_EQ(ReadBytes(Plugin("e.zrp.so.ini")), "1");
    // Only the state files and the libraries are left in the folder: no temporary files.
    int files = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(m_base / "plugin")) ++files;
    EXPECT_EQ(files, 10);

    // A rescan forgets ticks changed since the last save and reloads them from the files.
    host.SetEnabled(4, false);
    host.ScanPlugins();
    EXPECT_FALSE(host.Entries()[4].enabled);
    host.LoadPluginStates();
    EXPECT_TRUE(host.Entries()[4].enabled);
}

// A FIFO or a large file where a state file belongs is no tick, and reading it never blocks.
TEST_F(PluginFolder, StateFilesThatAreNoFilesCountAsNoTick) {
    Install(FixturePath("keyword"), "a");
    Install(FixturePath("keyword"), "b");
    ASSERT_EQ(::mkfifo(Plugin("a.zrp.so.ini").c_str(), 0600), 0);
    WriteBytes(Plugin("b.zrp.so.ini"), "1" + std::string(100000, ' '));
    PluginHost host(Base());
    host.ScanPlugins();
    auto done = std::async(std::launch::async, [&] { host.LoadPluginStates(); });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO state file blocked";
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            int fd = ::open(Plugin("a.zrp.so.ini").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    for (const PluginEntry& entry : host.Entries()) EXPECT_FALSE(entry.enabled) << entry.file;
}

TEST_F(PluginFolder, PluginLinesToTheByte) {
    Install(FixturePath("keyword"), "a_weather");
    Install(FixturePath("delimited"), "b_brackets");
    PluginHost host(Base());
    host.ScanPlugins();
    EXPECT_EQ(host.PluginLines(), "");
    host.SetEnabled(0, true);
    // Hint and end of one space each show as two spaces before " 作用：".
    EXPECT_EQ(host.PluginLines(), "发送：天气   作用：查询天气\r\n");
    host.SetEnabled(1, true);
    EXPECT_EQ(host.PluginLines(), "发送：天气   作用：查询天气\r\n发送：[text] 作用：between brackets\r\n");
}

TEST_F(PluginFolder, TwentyLibrariesStayLoadedAndTheFirstLoadedGoesFirst) {
    char name[8];
    for (int i = 1; i <= 21; ++i) {
        std::snprintf(name, sizeof name, "c%02d", i);
        Install(ExamplePath("counter"), name);
    }
    PluginHost host(Base());
    host.ScanPlugins();
    ASSERT_EQ(host.Entries().size(), 21u);
    auto loadedNames = [&] {
        std::vector<std::string> names;
        for (const std::string& path : host.LoadedLibraries()) names.push_back(fs::path(path).filename().string());
        return names;
    };
    // The scan loaded all 21 in order; loading the 21st unloaded the first.
    std::vector<std::string> loaded = loadedNames();
    ASSERT_EQ(loaded.size(), PluginHost::kMaxLoaded);
    EXPECT_EQ(loaded.front(), "c02.zrp.so");
    EXPECT_EQ(loaded.back(), "c21.zrp.so");

    // A loaded plugin keeps its state between calls.
    EnableOnly(host, "c03.zrp.so");
    EXPECT_EQ(host.AskPlugins("计数"), "这是第1次");
    EXPECT_EQ(host.AskPlugins("计数"), "这是第2次");
    // Needing c01 again loads it and unloads the earliest loaded one, c02.
    EnableOnly(host, "c01.zrp.so");
    EXPECT_EQ(host.AskPlugins("计数"), "这是第1次");
    loaded = loadedNames();
    EXPECT_EQ(loaded.size(), PluginHost::kMaxLoaded);
    EXPECT_EQ(loaded.front(), "c03.zrp.so");
    EXPECT_EQ(loaded.back(), "c01.zrp.so");
    // c02 comes back and pushes out c03, which starts again from a fresh state.
    EnableOnly(host, "c02.zrp.so");
    EXPECT_EQ(host.AskPlugins("计数"), "这是第1次");
    EnableOnly(host, "c03.zrp.so");
    EXPECT_EQ(host.AskPlugins("计数"), "这是第1次");
}

// Linux names are case-sensitive: Count.zrp.so and count.zrp.so are two libraries, each
// with its own state; state files come out with the mode a plain write gives.
TEST_F(PluginFolder, LibrariesAreKnownByTheirExactPath) {
    Install(ExamplePath("counter"), "Count");
    Install(ExamplePath("counter"), "count");
    PluginHost host(Base());
    host.ScanPlugins();
    ASSERT_EQ(host.Entries().size(), 2u);
    EXPECT_EQ(host.LoadedLibraries().size(), 2u);
    EnableOnly(host, "Count.zrp.so");
    EXPECT_EQ(host.AskPlugins("计数"), "这是第1次");
    EXPECT_EQ(host.AskPlugins("计数"), "这是第2次");
    EnableOnly(host, "count.zrp.so");
    EXPECT_EQ(host.AskPlugins("计数"), "这是第1次");

    mode_t old = ::umask(022);
    ASSERT_TRUE(host.SavePluginStates());
    ::umask(old);
    EXPECT_EQ(fs::status(Plugin("count.zrp.so.ini")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(PluginFolder, ExamplePluginsAnswer) {
    for (const char* name : {"clock", "counter", "echo", "reverse"}) Install(ExamplePath(name), name);
    PluginHost host(Base());
    EXPECT_TRUE(host.ScanPlugins().empty());
    EnableAll(host);
    EXPECT_EQ(host.AskPlugins("倒过来[你好ab啊]"), "啊ba好你");
    EXPECT_EQ(host.AskPlugins("\"复读 早安\""), "复读： 早安");
    EXPECT_EQ(host.AskPlugins("\"复读\""), "") << "nothing to repeat";
    EXPECT_EQ(host.AskPlugins("计数"), "这是第1次");
    EXPECT_EQ(host.AskPlugins("报时").rfind("现在是", 0), 0u);
    EXPECT_NE(host.PluginLines().find("发送：倒过来[文字] 作用：把方括号里的字倒过来说\r\n"), std::string::npos);
}

TEST_F(PluginFolder, AskingWhileTheInterfaceThreadRescansAndTicks) {
    Install(ExamplePath("counter"), "a_counter");
    Install(FixturePath("keyword"), "b_weather");
    WriteBytes(Plugin("a_counter.zrp.so.ini"), "1");
    WriteBytes(Plugin("b_weather.zrp.so.ini"), "1");
    PluginHost host(Base());
    host.ScanPlugins();
    host.LoadPluginStates();

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread poller([&] {
        while (!stop) {
            std::string answer = host.AskPlugins("计数天气");
            if (!answer.empty()) ++answered;
            (void)host.PluginLines();
        }
    });
    // At least 50 rounds, and on until the poller has been answered a few times: on a busy
    // machine the rounds alone can be over before the poller's first ask comes back.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 50 || (answered.load() < 3 && std::chrono::steady_clock::now() < end); ++round) {
        host.SetEnabled(0, round % 2 == 0);
        host.SetEnabled(1, round % 3 == 0);
        if (round % 10 == 0) {
            host.ScanPlugins();
            host.LoadPluginStates();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    poller.join();
    EXPECT_EQ(host.Entries().size(), 2u);
    EXPECT_GT(answered.load(), 0) << "the plugins answered while being switched";
}

// Each way a plugin can break: that message gets no plugin answer, within the time limit; the
// plugin is marked failed with its reason (and logged); a fresh helper answers the next one.
TEST_F(PluginFolder, ABrokenPluginCostsOneMessageAndIsTakenOutOfService) {
    struct Case {
        const char* fixture;
        const char* reason;
    };
    const Case cases[] = {
        {"crash", "signal 11 (SIGSEGV)"},
        {"abort", "signal 6 (SIGABRT)"},
        {"exit", "exited with code 3"},
        {"hang", "no answer within the time limit"},
        {"scribble", "garbled"},
    };
    std::mutex logMutex;
    std::vector<std::string> logged;
    SetLogSink([&](LogLevel level, std::string_view area, std::string_view text) {
        std::lock_guard lock(logMutex);
        if (level == LogLevel::Error) logged.push_back(std::string(area) + ": " + std::string(text));
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        fs::remove_all(m_base / "plugin");
        fs::create_directory(m_base / "plugin");
        Install(FixturePath(c.fixture), std::string("a_") + c.fixture);
        Install(FixturePath("keyword"), "b_weather");
        PluginHost host(Base(), {.helperProgram = {}, .timeLimitMs = 400});
        ASSERT_TRUE(host.ScanPlugins().empty());
        EnableAll(host);
        const std::string file = std::string("a_") + c.fixture + ".zrp.so";

        const long long started = MonotonicMs();
        EXPECT_EQ(host.AskPlugins("天气"), "");
        EXPECT_LT(MonotonicMs() - started, 400 + 300) << "the pass keeps to the time limit";
        std::vector<PluginEntry> entries = host.Entries();
        EXPECT_NE(entries[0].failure.find(c.reason), std::string::npos) << entries[0].failure;
        EXPECT_TRUE(entries[1].failure.empty());
        // The failed plugin is no longer offered; the others answer from a new helper.
        EXPECT_EQ(host.PluginLines(), "发送：天气   作用：查询天气\r\n");
        EXPECT_EQ(host.AskPlugins("天气"), "kw:");
        EXPECT_EQ(host.AskPlugins("天气"), "kw:");
        EXPECT_EQ(host.HelperStarts(), 2);
        // A rescan gives it another chance.
        host.ScanPlugins();
        EXPECT_TRUE(host.Entries()[0].failure.empty());
        std::lock_guard lock(logMutex);
        ASSERT_FALSE(logged.empty());
        EXPECT_NE(logged.back().find("plugins: " + file + " failed"), std::string::npos) << logged.back();
        EXPECT_NE(logged.back().find(c.reason), std::string::npos) << logged.back();
    }
    SetLogSink({});
}

TEST_F(PluginFolder, AScanSkipsAPluginWhoseInfoCrashesAndKeepsTheRest) {
    Install(FixturePath("crash_info"), "a_crash_info");
    Install(FixturePath("keyword"), "b_weather");
    PluginHost host(Base());
    std::vector<SkippedPlugin> skipped = host.ScanPlugins();
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].file, "a_crash_info.zrp.so");
    EXPECT_NE(skipped[0].reason.find("SIGSEGV"), std::string::npos) << skipped[0].reason;
    EXPECT_EQ(Files(host), std::vector<std::string>{"b_weather.zrp.so"});
    EnableAll(host);
    EXPECT_EQ(host.AskPlugins("天气"), "kw:");
}

TEST_F(PluginFolder, AMissingHelperProgramLeavesEveryPluginOutWithTheReason) {
    Install(FixturePath("keyword"), "weather");
    PluginHost host(Base(), {.helperProgram = (m_base / "no-such-helper").string(), .timeLimitMs = 2000});
    std::vector<SkippedPlugin> skipped = host.ScanPlugins();
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped[0].reason.find("plugin helper program not found"), std::string::npos);
    EXPECT_EQ(host.AskPlugins("天气"), "");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the helper runs without an address-space limit then
#else
constexpr bool kSanitized = false;
#endif

// The robot's side of the frames: one frame at a time, what follows it kept for the caller to
// see, and no answer above the limit however well formed.
TEST(PluginHelperWire, AFrameIsReadWholeAndAloneAndAnswersHaveALimit) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const HelperFrame first{41, 'K', {"a", "", "bc"}};
    const HelperFrame second{42, 'E', {"why"}};
    ASSERT_TRUE(WriteAllToSocket(ends[1], EncodeHelperFrame(first) + EncodeHelperFrame(second)));
    HelperFrameReader reader(ends[0]);
    HelperFrame frame;
    ASSERT_EQ(reader.Next(frame, MonotonicMs() + 1000), HelperFrameReader::Result::Ok);
    EXPECT_EQ(frame.sequence, 41u);
    EXPECT_EQ(frame.fields, first.fields);
    EXPECT_GT(reader.Leftover(), 0u) << "the second frame waits for the next call";
    ASSERT_EQ(reader.Next(frame, MonotonicMs() + 1000), HelperFrameReader::Result::Ok);
    EXPECT_EQ(frame.sequence, 42u);
    EXPECT_EQ(frame.kind, 'E');
    EXPECT_EQ(reader.Leftover(), 0u);
    EXPECT_FALSE(SocketReadable(ends[0]));

    const HelperFrame largest{1, 'K', {std::string(LANXI_PLUGIN_MAX_ANSWER, 'x')}};
    const HelperFrame forged{2, 'K', {std::string(1 << 20, 'x')}};
    ASSERT_TRUE(WriteAllToSocket(ends[1], EncodeHelperFrame(largest)));
    EXPECT_EQ(reader.Next(frame, MonotonicMs() + 1000), HelperFrameReader::Result::Ok);
    std::thread writer([&] { (void)WriteAllToSocket(ends[1], EncodeHelperFrame(forged)); });
    EXPECT_EQ(reader.Next(frame, MonotonicMs() + 1000), HelperFrameReader::Result::Garbled);
    close(ends[0]);  // lets the writer's blocked send fail
    writer.join();
    close(ends[1]);
}

// The fields of the probe fixture's answer: "fd N TARGET" lines as a map, the rest by key.
struct Probe {
    std::map<int, std::string> fds;
    std::map<std::string, std::string> values;
};

Probe ParseProbe(const std::string& answer) {
    Probe probe;
    std::istringstream lines(answer);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("fd ")) {
            std::size_t space = line.find(' ', 3);
            probe.fds[std::atoi(line.substr(3, space - 3).c_str())] = line.substr(space + 1);
        } else if (std::size_t cut = line.find_last_of(" \t"); cut != std::string::npos) {
            std::string key = line.substr(0, cut);
            while (!key.empty() && (key.back() == ' ' || key.back() == '\t' || key.back() == ':')) key.pop_back();
            probe.values[key] = line.substr(cut + 1);
        }
    }
    return probe;
}

// The robot as the terminal front end has it: signals blocked and ignored, a command line on
// standard input, live connections and pipes without close-on-exec. None of it reaches a
// plugin, neither in the first helper nor in the one started after a crash.
TEST_F(PluginFolder, TheHelperHoldsNothingOfTheRobotsBeforeAndAfterARestart) {
    Install(FixturePath("crash"), "a_crash");
    Install(FixturePath("probe"), "b_probe");
    // A loopback connection and a pipe, both inheritable, as libcurl's and the robot's were.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(write(input[1], "status\n", 7), 7);
    const int savedInput = dup(STDIN_FILENO);
    dup2(input[0], STDIN_FILENO);
    sigset_t closeSignals, before;
    sigemptyset(&closeSignals);
    sigaddset(&closeSignals, SIGINT);
    sigaddset(&closeSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &closeSignals, &before);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    PluginHost host(Base(), {.helperProgram = {}, .timeLimitMs = 2000, .memoryLimitMb = 512});
    host.ScanPlugins();
    EnableAll(host);
    std::vector<Probe> probes;
    probes.push_back(ParseProbe(host.AskPlugins("坏")));
    EXPECT_EQ(host.AskPlugins("天气"), "");  // the crash: a fresh helper next
    probes.push_back(ParseProbe(host.AskPlugins("坏")));
    EXPECT_EQ(host.HelperStarts(), 2);

    sigaction(SIGPIPE, &previous, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    dup2(savedInput, STDIN_FILENO);
    for (int fd : {savedInput, input[0], input[1], client, listener}) close(fd);

    for (const Probe& probe : probes) {
        ASSERT_EQ(probe.fds.size(), 4u) << ::testing::PrintToString(probe.fds);
        EXPECT_EQ(probe.fds.at(0), "/dev/null");
        EXPECT_TRUE(probe.fds.at(1).starts_with("pipe:")) << probe.fds.at(1);
        EXPECT_TRUE(probe.fds.at(2).starts_with("pipe:")) << probe.fds.at(2);
        EXPECT_NE(probe.fds.at(1), probe.fds.at(2));
        EXPECT_TRUE(probe.fds.at(3).starts_with("socket:")) << probe.fds.at(3);
        EXPECT_EQ(probe.values.at("stdin read"), "0");
        // Signals 1 to 31; 32 and 33 belong to the C library's threads and stay as it has them.
        EXPECT_EQ(std::stoull(probe.values.at("SigBlk"), nullptr, 16) & 0x7fffffff, 0u) << probe.values.at("SigBlk");
        EXPECT_EQ(std::stoull(probe.values.at("SigIgn"), nullptr, 16) & 0x7fffffff, 0u) << probe.values.at("SigIgn");
        EXPECT_EQ(probe.values.at("own group"), "yes");
        EXPECT_EQ(probe.values.at("core"), "0");
        if (!kSanitized) {
            EXPECT_EQ(probe.values.at("as"), std::to_string(512ll << 20));
        }
    }
}

// Each hostile plugin costs at most the one message that reached it, within the time limit; a
// sound plugin answers the next message; and when the robot's host ends, nothing the hostile
// plugin started is left running.
TEST_F(PluginFolder, HostilePluginsCostOneMessageAndLeaveNothingRunning) {
    constexpr int kLimitMs = 1000;
    struct Case {
        const char* fixture;
        const char* failure;  // the hostile plugin's failure reason, or "" when it is not failed
    };
    const Case cases[] = {
        {"probe", ""},
        {"extra_frames", "garbled"},
        {"late_frame", "wrote to the robot after its answer"},
        {"half_close", "closed its socket"},
        {"fork", ""},
        {"spam", ""},
        {"hog", "SIGABRT"},
    };
    std::mutex logMutex;
    std::vector<std::string> logged;
    SetLogSink(
        [&](LogLevel level, std::string_view area, std::string_view text) {
            std::lock_guard lock(logMutex);
            logged.push_back(FormatLogLine(level, area, text));
        },
        LogLevel::Info);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        if (kSanitized && std::string(c.fixture) == "hog") continue;  // no limit there: it would take 3 GiB
        {
            std::lock_guard lock(logMutex);
            logged.clear();
        }
        fs::remove_all(m_base / "plugin");
        fs::create_directory(m_base / "plugin");
        Install(FixturePath(c.fixture), std::string("a_") + c.fixture);
        Install(FixturePath("keyword"), "b_weather");
        std::vector<pid_t> left;  // what must be gone once the host is
        std::string answer;
        {
            PluginHost host(Base(), {.helperProgram = {}, .timeLimitMs = kLimitMs, .memoryLimitMb = 256});
            ASSERT_TRUE(host.ScanPlugins().empty());
            EnableAll(host);
            left.push_back(host.HelperPid());
            const long long started = MonotonicMs();
            answer = host.AskPlugins(std::string(c.fixture) == "fork" ? "分身" : "坏");
            EXPECT_LT(MonotonicMs() - started, kLimitMs + 500) << "the message keeps to the time limit";
            if (std::string(c.fixture) == "late_frame") {
                EXPECT_EQ(answer, "fx:");  // its own answer is sound; the fault shows next time
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            } else if (*c.failure) {
                EXPECT_EQ(answer, "") << "nothing of a failed call is sent";
            }
            EXPECT_EQ(host.AskPlugins("天气"), "kw:");
            EXPECT_EQ(host.AskPlugins("天气"), "kw:");
            const std::string failure = host.Entries()[0].failure;
            if (*c.failure) {
                EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
            } else {
                EXPECT_EQ(failure, "");
            }
            EXPECT_TRUE(host.Entries()[1].failure.empty());
            left.push_back(host.HelperPid());
        }
        if (std::string(c.fixture) == "fork") {
            std::istringstream pids(answer);
            pid_t inGroup = 0, away = 0;
            ASSERT_TRUE(pids >> inGroup >> away) << answer;
            left.push_back(inGroup);
            left.push_back(away);
        }
        for (pid_t pid : left) EXPECT_FALSE(Running(pid)) << pid;
        if (std::string(c.fixture) == "spam") {
            std::lock_guard lock(logMutex);
            std::size_t output = 0, dropped = 0;
            for (const std::string& line : logged) {
                EXPECT_EQ(line.find_first_of("\x1b\r\n"), std::string::npos) << line;
                if (line.starts_with("I plugins: plugin output: ")) ++output;
                if (line.find("lines of plugin output dropped") != std::string::npos) ++dropped;
            }
            EXPECT_NE(std::find(logged.begin(), logged.end(),
                                "I plugins: plugin output: \\x1b[2J\\x1b[31mE session: forged entry"),
                      logged.end());
            // Two messages' worth: the cap holds each second to a few dozen lines.
            EXPECT_LE(output, 4u * kPluginOutputLinesPerSecond);
            EXPECT_GE(dropped, 1u);
        }
    }
    SetLogSink({});
}

}  // namespace
}  // namespace lanxi
