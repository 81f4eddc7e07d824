// The working folder both front ends choose, its first-start defaults, the password file a
// service reads, and the log both write.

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
#include "app/log_sink.h"
#include "foundation/charsets.h"
#include "settings/settings_form.h"
#include "settings/settings_store.h"
#include "settings/system_config.h"

namespace lanxi {
namespace {

namespace fs = std::filesystem;

// Sets (or with nullptr unsets) an environment variable for one test, then restores it.
class ScopedEnv {
public:
    // Saves the current value, if any, before overwriting it; a null value unsets the variable
    // instead of setting it.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Puts back the saved value, or unsets the variable if it was unset before the constructor
    // ran.
    ~ScopedEnv() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive this object; every caller passes a
    // literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Each run gets a per-process root holding prepared, which has config/, and bare, which has
// nothing.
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
    // chmod runs after the temporary stream has closed the file, so the mode is exactly the one
    // given, whatever the umask.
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
    // Both variables are set for each case and restored at the end of its iteration.
    for (const Case& c : cases) {
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
        // As the cases show, an explicit folder wins, relative to the current one; next comes a
        // current folder with config/, used as is without defaults; then XDG_DATA_HOME/lanxi when
        // that is absolute and non-empty, else HOME/.local/share/lanxi. Trailing slashes go, so
        // "/data/" gives "/data/lanxi".
        WorkdirChoice choice = ChooseWorkdir(c.explicitDir, c.current);
        EXPECT_EQ(choice.Path, c.expected) << c.name;
        EXPECT_EQ(choice.PerUser, c.perUser) << c.name;
        EXPECT_EQ(choice.FillDefaults, c.fill) << c.name;
    }
    // Choosing only computes a path; it creates nothing.
    EXPECT_FALSE(fs::exists("/data/lanxi"));  // choosing changes nothing on disk
}

TEST_F(WorkdirTest, FirstStartWritesDefaultsThatLoadAsDefaultsAndKeepsTheUsersFiles) {
    // The non-ASCII name and the missing parent "data" both have to be handled.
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
    // Settings loaded from the written file must serialize the same as settings loaded from
    // nothing, which proves every written value is the default.
    EXPECT_EQ(SerializeSettings(loaded), SerializeSettings(missing));
    EXPECT_NE(settings.find("[机器人设置]\r\n"), std::string::npos);
    // system.ini names every key, each empty, so every value is the default.
    std::string system = Read(folder / "config" / "system.ini");
    EXPECT_NE(system.find("[服务器]\r\n登录服务器=\r\n"), std::string::npos);
    EXPECT_NE(system.find("关机命令=\r\n"), std::string::npos);
    SystemConfig config = SystemConfigFromText(system), defaults = DefaultSystemConfig();
    EXPECT_EQ(config.Endpoints.Login, defaults.Endpoints.Login);
    EXPECT_EQ(config.Endpoints.Upload, defaults.Endpoints.Upload);
    EXPECT_EQ(config.PowerOffCommand, defaults.PowerOffCommand);
    EXPECT_EQ(config.StatisticsFile, defaults.StatisticsFile);
    EXPECT_NE(system.find("每分钟回复上限=\r\n"), std::string::npos);
    // An empty value yields the default limit of 20 replies per minute.
    EXPECT_EQ(config.RepliesPerMinute, 20);

    // A second start keeps what the user changed and only puts back what is missing.
    Write(folder / "config" / "reply.ini", "hi\r\nthere", 0644);
    fs::remove(folder / "config" / "group.ini");
    // The second fill leaves the edited reply.ini unchanged and only restores the deleted
    // group.ini.
    ASSERT_TRUE(FillWorkdir(folder.string(), error)) << error;
    EXPECT_EQ(Read(folder / "config" / "reply.ini"), "hi\r\nthere");
    EXPECT_TRUE(fs::exists(folder / "config" / "group.ini"));

    // A file where the folder should be.
    Write(root / "file", "x", 0644);
    // A regular file at the folder's path makes the fill fail and sets an error.
    EXPECT_FALSE(FillWorkdir((root / "file").string(), error));
    EXPECT_FALSE(error.empty());
}

TEST_F(WorkdirTest, EnterMovesIntoTheChosenFolder) {
    fs::path before = fs::current_path();
    // Starting in bare, which has no config/, makes EnterWorkdir fall through to XDG_DATA_HOME.
    fs::current_path(root / "bare");
    ScopedEnv xdg("XDG_DATA_HOME", (root / "xdg").c_str());
    std::string error;
    std::optional<WorkdirChoice> choice = EnterWorkdir("", error);
    ASSERT_TRUE(choice) << error;
    EXPECT_EQ(fs::current_path(), root / "xdg" / "lanxi");
    EXPECT_TRUE(fs::exists("config/zrset.ini"));

    // A prepared current directory is used as it is: nothing is added to it.
    fs::current_path(root / "prepared");
    // From prepared, which already has config/, the folder is entered as is and no defaults are
    // written.
    choice = EnterWorkdir("", error);
    ASSERT_TRUE(choice) << error;
    EXPECT_EQ(fs::current_path(), root / "prepared");
    EXPECT_FALSE(fs::exists("config/zrset.ini"));
    EXPECT_FALSE(fs::exists("plugin"));

    // A relative explicit path is resolved against the current folder, here prepared, giving
    // root/explicit, which is created and filled.
    choice = EnterWorkdir("../explicit", error);
    ASSERT_TRUE(choice) << error;
    EXPECT_EQ(fs::current_path(), root / "explicit");
    EXPECT_TRUE(fs::exists("plugin"));
    // Restores the process's working folder for the tests that follow.
    fs::current_path(before);
}

TEST_F(WorkdirTest, FolderOthersCanWriteToIsRefusedWithTheFix) {
    // Cases that give a folder to another owner need root, since chown to a foreign uid fails
    // otherwise.
    const bool asRoot = ::geteuid() == 0;
    struct Case {
        const char* name;
        const char* folder;  // "" for the working folder itself
        mode_t mode;
        bool otherOwner;  // given to nobody (needs root)
        const char* problem;
        const char* fix;
    } cases[] = {
        {"private folder", "", 0700, false, nullptr, nullptr},
        {"folder readable by all", "", 0755, false, nullptr, nullptr},
        {"folder writable by everyone", "", 0777, false, "writable by group and others (mode 0777)", "chmod go-w"},
        {"folder writable by its group", "", 0775, false, "writable by group (mode 0775)", "chmod go-w"},
        {"sticky folder writable by everyone", "", 01777, false, "mode 1777", "chmod go-w"},
        {"config/ writable by others", "config", 0757, false, "writable by others", "chmod go-w"},
        {"plugin/ writable by its group", "plugin", 0770, false, "writable by group", "chmod go-w"},
        {"folder of another user", "", 0755, true, "owned by nobody", "chown root"},
        {"plugin/ of another user", "plugin", 0700, true, "owned by nobody", "chown root"},
    };
    const fs::path before = fs::current_path();
    int tried = 0;
    for (const Case& c : cases) {
        // Skipped cases do not advance tried, so the folders used are numbered w1, w2 and so on
        // without gaps.
        if (c.otherOwner && !asRoot) continue;  // only root can give a folder away
        ++tried;
        fs::path work = root / ("w" + std::to_string(tried));
        fs::create_directories(work / "config");
        fs::create_directories(work / "plugin");
        // An empty folder string stands for the working folder itself; otherwise the subfolder
        // gets the mode.
        fs::path target = *c.folder ? work / c.folder : work;
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0) << c.name;
        if (c.otherOwner) {
            // The expected message calls the owner of uid and gid 65534 nobody.
            ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0) << c.name;
        }

        std::string error;
        std::optional<WorkdirChoice> choice = EnterWorkdir(work.string(), error);
        // An accepted folder becomes the current one, and the original is restored before the next
        // case.
        if (!c.problem) {
            EXPECT_TRUE(choice) << c.name << ": " << error;
            EXPECT_EQ(fs::current_path(), work) << c.name;
            fs::current_path(before);
            continue;
        }
        // A refused folder leaves the current folder unchanged and writes no defaults. The message
        // reports the mode in octal: 0775 says group, 0777 says group and others, and 01777 shows
        // the sticky bit as 1777.
        EXPECT_FALSE(choice) << c.name;
        EXPECT_EQ(fs::current_path(), before) << c.name;
        EXPECT_FALSE(fs::exists(work / "config" / "zrset.ini")) << c.name << ": nothing written into it";
        // Says which folder, what is wrong and how to mend it.
        EXPECT_NE(error.find("'" + target.string() + "'"), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.problem), std::string::npos) << c.name << ": " << error;
        EXPECT_NE(error.find(c.fix), std::string::npos) << c.name << ": " << error;
    }

    // A current directory that holds config/ is checked the same way.
    ASSERT_EQ(::chmod((root / "prepared").c_str(), 0777), 0);
    // A current folder that holds config/ gets the same check, even though it is used without
    // being filled.
    fs::current_path(root / "prepared");
    std::string error;
    EXPECT_FALSE(EnterWorkdir("", error));
    EXPECT_NE(error.find("chmod go-w"), std::string::npos) << error;
    fs::current_path(before);
}

TEST_F(WorkdirTest, PasswordFileOnlyWhenNoOneElseMayReadIt) {
    fs::path file = root / "password";
    std::string error;
    // A CRLF ends the first line; everything after it is ignored.
    Write(file, reinterpret_cast<const char*>(u8"秘密 pass\r\nsecond line"), 0600);
    std::optional<std::string> password = ReadPasswordFile(file.string(), error);
    ASSERT_TRUE(password) << error;
    EXPECT_EQ(*password, "秘密 pass");  // GBK, first line only
    // Owner-only read (0400) and a plain LF ending are accepted too.
    Write(file, "only\n", 0400);
    EXPECT_EQ(ReadPasswordFile(file.string(), error), std::optional<std::string>("only"));

    // Each make lambda prepares the path for its case and returns it; the symlink case points at a
    // 0600 file that would be accepted on its own.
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
        // The error must not quote the file's content.
        EXPECT_EQ(error.find("x\n"), std::string::npos) << c.name;
    }
}

// The log as both front ends write it: one UTF-8 line per entry, filtered by level, with the
// journal's priority prefix only when standard error is the journal's stream.
TEST(StandardLog, LinesLevelsAndJournalPriorities) {
    struct Case {
        bool journal;
        LogLevel minimum;
        std::string expected;
    } cases[] = {
        {false, LogLevel::Warning, "W http: 超时 \\x01\nE files: gone\n"},
        {false, LogLevel::Debug, "D send: hi\nI session: 登录\nW http: 超时 \\x01\nE files: gone\n"},
        {true, LogLevel::Debug, "<7>D send: hi\n<6>I session: 登录\n<4>W http: 超时 \\x01\n<3>E files: gone\n"},
    };
    for (const Case& c : cases) {
        // tmpfile gives an anonymous file that the sink writes to and the test reads back.
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        // The sink writes into out, with journal priorities turned on or off, and messages below
        // the minimum level are dropped.
        SetLogSink(StandardLogSink(out, c.journal), c.minimum);
        LogDebug("send", "hi");
        LogInfo("session", "登录");
        // The control byte must reach the log escaped, as \x01 written out in text.
        LogWarning("http", "超时 \x01");
        LogError("files", "gone");
        SetLogSink({});
        std::rewind(out);
        std::string written(4096, '\0');
        // The buffer is cut down to the bytes actually read, which can be fewer than 4096.
        written.resize(std::fread(written.data(), 1, written.size(), out));
        std::fclose(out);
        // The sources' literals are GBK; the log is UTF-8.
        EXPECT_EQ(written, GbkToUtf8(c.expected)) << c.journal;
    }
}

TEST(StandardLog, TheJournalIsRecognisedByItsStream) {
    struct stat info {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &info), 0);
    // JOURNAL_STREAM holds stderr's device:inode, and only an exact match counts; the same device
    // with the next inode, text that does not parse, or an unset variable all count as not the
    // journal.
    const std::string own = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    const std::string other = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1);
    struct Case {
        const char* value;
        bool journal;
    } cases[] = {{own.c_str(), true}, {other.c_str(), false}, {"garbage", false}, {nullptr, false}};
    for (const Case& c : cases) {
        ScopedEnv env("JOURNAL_STREAM", c.value);
        EXPECT_EQ(StandardErrorIsJournal(), c.journal) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace lanxi
