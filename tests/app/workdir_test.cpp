// The working folder both front ends choose, its first-start defaults, and the password file
// a service reads.

#include "app/workdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/credentials.h"
#include "settings/settings_form.h"
#include "settings/settings_store.h"
#include "settings/system_config.h"

namespace lanxi {
namespace {

namespace fs = std::filesystem;

// Sets (or with nullptr unsets) an environment variable for one test, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class WorkdirTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("lanxi-workdir-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "prepared" / "config");
        fs::create_directories(root / "bare");
    }
    void TearDown() override { fs::remove_all(root); }
    static std::string Read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void Write(const fs::path& file, const std::string& bytes, mode_t mode) {
        std::ofstream(file, std::ios::binary) << bytes;
        ::chmod(file.c_str(), mode);
    }
    fs::path root;
};

TEST_F(WorkdirTest, ChoosesExplicitThenCurrentThenPerUserFolder) {
    const std::string prepared = (root / "prepared").string(), bare = (root / "bare").string();
    struct Case {
        const char* name;
        std::string explicitDir, current;
        const char* xdg;
        const char* home;
        std::string expected;
        bool perUser, fill;
    } cases[] = {
        {"explicit, absolute", "/srv/robot/", prepared, "/x", "/h", "/srv/robot", false, true},
        {"explicit, relative to the current directory", "a/../b", bare, "/x", "/h", bare + "/b", false, true},
        {"current directory with config/", "", prepared, "/x", "/h", prepared, false, false},
        {"no config/ here: XDG_DATA_HOME", "", bare, "/data/", "/h", "/data/lanxi", true, true},
        {"relative XDG_DATA_HOME is ignored", "", bare, "rel", "/h", "/h/.local/share/lanxi", true, true},
        {"unset XDG_DATA_HOME", "", bare, nullptr, "/h", "/h/.local/share/lanxi", true, true},
        {"empty XDG_DATA_HOME", "", bare, "", "/h", "/h/.local/share/lanxi", true, true},
    };
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
        WorkdirChoice choice = ChooseWorkdir(c.explicitDir, c.current);
        EXPECT_EQ(choice.Path, c.expected) << c.name;
        EXPECT_EQ(choice.PerUser, c.perUser) << c.name;
        EXPECT_EQ(choice.FillDefaults, c.fill) << c.name;
    }
    EXPECT_FALSE(fs::exists("/data/lanxi"));  // choosing changes nothing on disk
}

TEST_F(WorkdirTest, FirstStartWritesDefaultsThatLoadAsDefaultsAndKeepsTheUsersFiles) {
    fs::path folder = root / "data" / fs::path(u8"岚汐");
    std::string error;
    ASSERT_TRUE(FillWorkdir(folder.string(), error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_directory(folder / "plugin"));
    EXPECT_TRUE(fs::is_empty(folder / "plugin"));
    EXPECT_EQ(Read(folder / "config" / "reply.ini"), "");
    EXPECT_EQ(Read(folder / "config" / "group.ini"), "");

    // The settings file holds every setting at the value the robot uses without one.
    std::string settings = Read(folder / "config" / "zrset.ini");
    SettingsForm loaded, missing;
    LoadSettingsInto(loaded, settings);
    LoadSettingsInto(missing, "");
    EXPECT_EQ(SerializeSettings(loaded), SerializeSettings(missing));
    EXPECT_NE(settings.find("[机器人设置]\r\n"), std::string::npos);
    // system.ini names every key, each empty, so every value is the default.
    std::string system = Read(folder / "config" / "system.ini");
    EXPECT_NE(system.find("[服务器]\r\n登录服务器=\r\n"), std::string::npos);
    EXPECT_NE(system.find("关机命令=\r\n"), std::string::npos);
    SystemConfig config = SystemConfigFromText(system), defaults = DefaultSystemConfig();
    EXPECT_EQ(config.endpoints.Login, defaults.endpoints.Login);
    EXPECT_EQ(config.endpoints.Upload, defaults.endpoints.Upload);
    EXPECT_EQ(config.PowerOffCommand, defaults.PowerOffCommand);
    EXPECT_EQ(config.StatisticsFile, defaults.StatisticsFile);
    EXPECT_NE(system.find("每分钟回复上限=\r\n"), std::string::npos);
    EXPECT_EQ(config.RepliesPerMinute, 20);

    // A second start keeps what the user changed and only puts back what is missing.
    Write(folder / "config" / "reply.ini", "hi\r\nthere", 0644);
    fs::remove(folder / "config" / "group.ini");
    ASSERT_TRUE(FillWorkdir(folder.string(), error)) << error;
    EXPECT_EQ(Read(folder / "config" / "reply.ini"), "hi\r\nthere");
    EXPECT_TRUE(fs::exists(folder / "config" / "group.ini"));

    // A file where the folder should be.
    Write(root / "file", "x", 0644);
    EXPECT_FALSE(FillWorkdir((root / "file").string(), error));
    EXPECT_FALSE(error.empty());
}

TEST_F(WorkdirTest, EnterMovesIntoTheChosenFolder) {
    fs::path before = fs::current_path();
    fs::current_path(root / "bare");
    ScopedEnv xdg("XDG_DATA_HOME", (root / "xdg").c_str());
    std::string error;
    std::optional<WorkdirChoice> choice = EnterWorkdir("", error);
    ASSERT_TRUE(choice) << error;
    EXPECT_EQ(fs::current_path(), root / "xdg" / "lanxi");
    EXPECT_TRUE(fs::exists("config/zrset.ini"));

    // A prepared current directory is used as it is: nothing is added to it.
    fs::current_path(root / "prepared");
    choice = EnterWorkdir("", error);
    ASSERT_TRUE(choice) << error;
    EXPECT_EQ(fs::current_path(), root / "prepared");
    EXPECT_FALSE(fs::exists("config/zrset.ini"));
    EXPECT_FALSE(fs::exists("plugin"));

    choice = EnterWorkdir("../explicit", error);
    ASSERT_TRUE(choice) << error;
    EXPECT_EQ(fs::current_path(), root / "explicit");
    EXPECT_TRUE(fs::exists("plugin"));
    fs::current_path(before);
}

TEST_F(WorkdirTest, PasswordFileOnlyWhenNoOneElseMayReadIt) {
    fs::path file = root / "password";
    std::string error;
    Write(file, reinterpret_cast<const char*>(u8"秘密 pass\r\nsecond line"), 0600);
    std::optional<std::string> password = ReadPasswordFile(file.string(), error);
    ASSERT_TRUE(password) << error;
    EXPECT_EQ(*password, "秘密 pass");  // GBK, first line only
    Write(file, "only\n", 0400);
    EXPECT_EQ(ReadPasswordFile(file.string(), error), std::optional<std::string>("only"));

    struct Case {
        const char* name;
        std::function<fs::path()> make;
    } refused[] = {
        {"readable by the group", [&] { Write(file, "x", 0640); return file; }},
        {"readable by everyone", [&] { Write(file, "x", 0604); return file; }},
        {"empty", [&] { Write(file, "", 0600); return file; }},
        {"empty first line", [&] { Write(file, "\r\nx", 0600); return file; }},
        {"missing", [&] { return root / "none"; }},
        {"a folder", [&] { return root / "bare"; }},
        {"a symbolic link", [&] {
             Write(file, "x", 0600);
             fs::create_symlink(file, root / "link");
             return root / "link";
         }},
    };
    for (const Case& c : refused) {
        error.clear();
        EXPECT_FALSE(ReadPasswordFile(c.make().string(), error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_EQ(error.find("x\n"), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace lanxi
