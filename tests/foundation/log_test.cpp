/*
 * Exercises the logging facility: a sink installed with SetLogSink receives the level, area and
 * escaped text of each message at or above its minimum level, and once the sink is removed nothing
 * is delivered. LogTest's sink appends to a mutex-guarded vector that Entries copies out, and
 * TearDown clears the sink so no callback outlives its fixture. Other cases cover VisibleLogText's
 * escaping of control and stray bytes, FormatLogLine's layout, logging from several threads while
 * the sink is replaced, and the warning that a failed atomic file replacement emits.
 */
#include "foundation/log.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/files.h"

namespace lanxi {
namespace {

// One message as the sink received it, with area and text copied into strings so they outlive the
// views passed to the sink.
struct Entry {
    LogLevel level;
    std::string area, text;
};

// Installs a recording sink for one test and removes it afterwards.
class LogTest : public ::testing::Test {
protected:
    void Install(LogLevel minimum) {
        // The lambda captures this, which is why TearDown must remove it. It locks because the
        // threads test calls it from several threads at once.
        SetLogSink([this](LogLevel level, std::string_view area, std::string_view text) {
            std::lock_guard lock(m_mutex);
            m_entries.push_back({level, std::string(area), std::string(text)});
        }, minimum);
    }
    void TearDown() override { SetLogSink(nullptr); }
    std::vector<Entry> Entries() {
        std::lock_guard lock(m_mutex);
        // Returns a copy taken under the lock, so the caller can inspect entries while other
        // threads might still append.
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

TEST_F(LogTest, NothingWithoutSinkAndLevelsBelowMinimumDropped) {
    // Logged before any sink exists, so it must never show up later; the final count of two also
    // proves that the Debug message and the message logged after removal were dropped.
    LogWarning("http", "before any sink");
    EXPECT_FALSE(LogEnabled(LogLevel::Error));
    Install(LogLevel::Info);
    LogDebug("http", "dropped");
    LogInfo("send", "kept");
    LogError("files", "kept too");
    EXPECT_TRUE(LogEnabled(LogLevel::Info));
    EXPECT_FALSE(LogEnabled(LogLevel::Debug));
    // Removing the sink in the middle of the test checks that a message logged afterwards never
    // reaches the old sink.
    SetLogSink(nullptr);
    LogError("http", "after removal");
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, LogLevel::Info);
    EXPECT_EQ(entries[0].area, "send");
    EXPECT_EQ(entries[0].text, "kept");
    EXPECT_EQ(entries[1].level, LogLevel::Error);
}

TEST_F(LogTest, ControlCharactersNeverReachTheSink) {
    Install(LogLevel::Debug);
    // The explicit length of 13 is needed because the literal holds an embedded NUL, where the
    // const char* constructor would stop.
    LogWarning("ht\ntp", std::string("a\x1b]0;x\x07\r\nb\0c\x7f", 13));
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    // Each control byte, including 0x7f, becomes a lowercase \xNN escape in the area as well as
    // the text, while printable bytes such as ']' and ';' pass through unchanged.
    EXPECT_EQ(entries[0].area, "ht\\x0atp");
    EXPECT_EQ(entries[0].text, "a\\x1b]0;x\\x07\\x0d\\x0ab\\x00c\\x7f");
}

TEST(VisibleLogText, Table) {
    struct Case {
        const char* name;
        std::string text, expected;
    } cases[] = {
        {"plain text and TAB unchanged", "GET /x?a=1\tok", "GET /x?a=1\tok"},
        {"GBK characters unchanged", "你好", "你好"},
        // 說 is D5 66 and 乗 is 81 5C: trail bytes that look like ASCII stay with their lead.
        {"trail byte like a letter or backslash", "說乗", "說乗"},
        {"lead byte before a line feed", "\xd5\nx", "\\xd5\\x0ax"},
        {"lead byte at the end", "x\xd5", "x\\xd5"},
        {"bytes that are never GBK", "\x80\xff", "\\x80\\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(VisibleLogText(c.text), c.expected) << c.name;
}

TEST(FormatLogLine, LetterAreaText) {
    EXPECT_EQ(FormatLogLine(LogLevel::Warning, "http", "failed"), "W http: failed");
    // FormatLogLine applies the same escaping as the sink path, so the newline comes out as \x0a.
    EXPECT_EQ(FormatLogLine(LogLevel::Debug, "send", "a\nb"), "D send: a\\x0ab");
    EXPECT_EQ(FormatLogLine(LogLevel::Info, "session", ""), "I session: ");
    EXPECT_EQ(FormatLogLine(LogLevel::Error, "files", "x"), "E files: x");
}

TEST_F(LogTest, ThreadsLogWhileTheSinkIsReplaced) {
    Install(LogLevel::Debug);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Four threads each log 200 times, which gives 800 entries tagged with their thread
            // number.
            for (int i = 0; i < 200; ++i) LogInfo("send", "thread " + std::to_string(t));
        });
    }
    // Each replacement installs the same recording lambda over the same vector, so entries from
    // every sink generation land in one place.
    for (int i = 0; i < 20; ++i) Install(LogLevel::Debug);
    for (auto& thread : threads) thread.join();
    // Every sink installed records, so no entry is lost while one replaces another.
    std::map<std::string, int> perThread;
    // Entries are counted by text rather than by order, because the order in which threads
    // interleave is not fixed.
    for (const auto& entry : Entries()) ++perThread[entry.text];
    EXPECT_EQ(perThread,
              (std::map<std::string, int>{{"thread 0", 200}, {"thread 1", 200}, {"thread 2", 200}, {"thread 3", 200}}));
}

TEST_F(LogTest, FailedSaveIsLogged) {
    Install(LogLevel::Warning);
    // The folder does not exist, so creating the temporary file fails and the call returns ok as
    // false.
    EXPECT_FALSE(ReplaceFileAtomically("/no-such-folder-of-lanxi/zrset.ini", "x").ok);
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].area, "files");
    // The tail of the message is the C library's text for a missing file, so this expectation
    // depends on that wording.
    EXPECT_EQ(entries[0].text,
              "saving failed: cannot create a temporary file for /no-such-folder-of-lanxi/zrset.ini: No such file or "
              "directory");
}

}  // namespace
}  // namespace lanxi
