// Every file the robot writes into its working folder replaces a symbolic link planted under
// its name instead of writing through it: the link's target, a file the robot's user may
// write but never meant to give to the service, keeps its bytes.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "app/launch.h"
#include "app/robot_app.h"
#include "channel/inbox.h"
#include "cli/terminal_screen.h"
#include "foundation/values.h"
#include "login/remembered_account.h"
#include "settings/settings_store.h"
#include "support/recording_platform.h"
#include "support/recording_screen.h"
#include "support/temp_folder.h"

namespace lanxi {
namespace {

namespace fs = std::filesystem;

class WrittenFiles : public ::testing::Test {
protected:
    // Plants `relative` as a link to a file outside the folder, runs `write`, and checks the
    // link was replaced by a regular file while its target kept its bytes.
    void ExpectLinkReplaced(const char* kind, const std::string& relative, const std::function<void()>& write) {
        const fs::path victim = m_outside.Path("victim-" + std::to_string(++m_planted));
        std::ofstream(victim, std::ios::binary) << "precious";
        const fs::path link = m_work.Path(relative);
        fs::create_directories(link.parent_path());
        fs::remove(link);  // an earlier row may have written it (settings write the rules too)
        fs::create_symlink(victim, link);

        write();

        EXPECT_EQ(ReadAll(victim), "precious") << kind << ": written through the link";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << kind << ": the link is still there";
        EXPECT_FALSE(ReadAll(link).empty()) << kind;
    }
    static std::string ReadAll(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    test::TempFolder m_work, m_outside;
    int m_planted = 0;
};

TEST_F(WrittenFiles, PlantedLinksAreReplacedNeverFollowed) {
    SettingsHolder settings;
    ReplyLibrary library;
    GroupRuleTable rules;
    SettingsStore store(m_work.Prefix(), settings, library, rules);
    store.KeywordList().Fill({{"hi", "there"}});
    store.RuleList().Fill({{"1", "2", "3"}});

    std::istringstream typed("abcd\n");
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    TerminalScreen terminal(typed, out, m_work.Path("").string());

    test::RecordingScreen screen;
    test::FakePlatform platform;
    RobotApp app(screen, platform.services, LoadSystemConfig(m_work.Prefix(), "127.0.0.1:9"), m_work.Prefix());

    struct Case {
        const char* kind;
        std::string relative;
        std::function<void()> write;
    } cases[] = {
        {"captcha picture", "captcha.png", [&] { (void)terminal.AskCaptcha("\x89PNG picture"); }},
        {"settings", "config/zrset.ini", [&] { (void)store.SaveSettings(); }},
        {"keyword library", "config/reply.ini", [&] { (void)store.SaveReplyLibrary(); }},
        {"group rules", "config/group.ini", [&] { (void)store.SaveGroupRules(); }},
        {"remembered account", "岚汐配置文件/qq.ini",
         [&] { (void)WriteRememberedAccount(RememberedAccountFile(m_work.Prefix()), "12345"); }},
    };
    for (const Case& c : cases) ExpectLinkReplaced(c.kind, DiskName(c.relative), c.write);

    // An export's name holds the time and random digits: the same seed names it in advance,
    // unless the clock turns to the next second in between (then it is tried again).
    for (int attempt = 0; attempt < 3; ++attempt) {
        RandomSource().seed(21);
        std::string name = InboxExportFileName();
        RandomSource().seed(21);
        std::string victim = "export-victim-" + std::to_string(attempt);
        std::ofstream(m_outside.Path(victim), std::ios::binary) << "precious";
        fs::create_symlink(m_outside.Path(victim), m_work.Path(name));
        ASSERT_TRUE(app.ExportInbox({{"群消息", "10:0:0", "b"}}).ok);
        EXPECT_EQ(ReadAll(m_outside.Path(victim)), "precious") << "exported messages: written through the link";
        if (!screen.Messages().back().text.ends_with(name)) continue;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_work.Path(name)))) << "exported messages";
        break;
    }
    std::fclose(out);
}

}  // namespace
}  // namespace lanxi
