// Files the robot reads that are not what they should be: a folder, a FIFO, a device, a
// file too large. Each counts as absent; nothing blocks, runs out of memory or throws.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/files.h"
#include "foundation/log.h"
#include "login/remembered_account.h"
#include "robot/statistics.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"

namespace lanxi {
namespace {

namespace fs = std::filesystem;

// Runs `work` on its own thread. A read stuck on a FIFO fails the test and is then let go
// by a writer opening and closing the FIFOs, so the test itself never hangs.
void Bounded(const std::string& what, const std::vector<fs::path>& fifos, const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        done.get();
        return;
    }
    ADD_FAILURE() << what << " blocked on a FIFO";
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        for (const fs::path& fifo : fifos) {
            int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
}

TEST(DamagedFiles, OnlyRegularFilesWithinTheLimitAreRead) {
    test::TempFolder folder;
    ASSERT_EQ(::mkfifo(folder.Path("fifo").c_str(), 0600), 0);
    fs::create_directory(folder.Path("folder"));
    fs::create_symlink("/dev/zero", folder.Path("zero"));
    folder.Write("big", std::string(5000, 'x'));
    folder.Write("small", "abc");

    struct Case {
        const char* name;
        std::size_t limit;
        bool ok;
    };
    const Case cases[] = {{"fifo", kReadLimit, false}, {"folder", kReadLimit, false}, {"zero", kReadLimit, false},
                          {"big", 4096, false},        {"small", 4096, true},         {"missing", kReadLimit, false}};
    std::mutex mutex;
    std::vector<std::string> logged;
    SetLogSink([&](LogLevel level, std::string_view area, std::string_view text) {
        std::lock_guard lock(mutex);
        logged.push_back(FormatLogLine(level, area, text));
    });
    for (const Case& c : cases) {
        Bounded(c.name, {folder.Path("fifo")}, [&] {
            std::string bytes = "old";
            FileResult result = ReadWholeFile(folder.Prefix() + c.name, bytes, c.limit);
            EXPECT_EQ(result.ok, c.ok) << c.name << ": " << result.reason;
            EXPECT_EQ(bytes, c.ok ? "abc" : "") << c.name;
        });
    }
    SetLogSink({});
    // One warning for each file that is there but unusable; none for a missing one.
    ASSERT_EQ(logged.size(), 4u);
    for (const std::string& line : logged) EXPECT_EQ(line.rfind("W files: ", 0), 0u) << line;
}

TEST(DamagedFiles, RememberedAccountStatisticsAndSettings) {
    test::TempFolder folder;
    fs::create_directory(folder.Path("qq.ini"));  // a folder where the account file belongs
    ASSERT_EQ(::mkfifo(folder.Path("qq2.ini").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(folder.Path("stats.dat").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(folder.Path("config/zrset.ini").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(folder.Path("config/reply.ini").c_str(), 0600), 0);
    fs::create_directory(folder.Path("config/group.ini"));
    const std::vector<fs::path> fifos = {folder.Path("qq2.ini"), folder.Path("stats.dat"),
                                         folder.Path("config/zrset.ini"), folder.Path("config/reply.ini")};

    Bounded("qq.ini", fifos, [&] {
        EXPECT_NO_THROW(EXPECT_TRUE(ReadRememberedAccount(folder.Path("qq.ini").string()).Account.empty()));
        EXPECT_TRUE(ReadRememberedAccount(folder.Path("qq2.ini").string()).Account.empty());
    });
    Bounded("statistics", fifos, [&] { EXPECT_EQ(ReadStatistics(folder.Prefix() + "stats.dat").gbTotal, 0); });
    Bounded("settings", fifos, [&] {
        SettingsHolder settings;
        ReplyLibrary library;
        GroupRuleTable rules;
        SettingsStore store(folder.Prefix(), settings, library, rules);
        store.LoadReplyLibrary();
        store.LoadSettings();
        EXPECT_TRUE(rules.Snapshot()->empty());
    });
}

}  // namespace
}  // namespace lanxi
