// What the plugin host takes from and leaves in plugin/: only libraries that no one but the
// user can change are loaded, and state files are written in place of a planted link,
// never through it.

#include "plugins/host.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugins/helper.h"

namespace lanxi {
namespace {

namespace fs = std::filesystem;

// Builds the path of a prebuilt fixture library under the build tree, so "keyword" becomes
// LANXI_BINARY_DIR + "/tests/plugin_fixtures/keyword.zrp.so".
std::string FixturePath(const std::string& name) {
    return std::string(LANXI_BINARY_DIR) + "/tests/plugin_fixtures/" + name + ".zrp.so";
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string rather
// than an error.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PluginFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any PluginHost is built, so every host in these tests sees the variable named
        // by kPluginHelperVariable pointing at LANXI_PLUGIN_HOST_PROGRAM.
        setenv(kPluginHelperVariable, LANXI_PLUGIN_HOST_PROGRAM, 1);
        std::string pattern = (fs::temp_directory_path() / "lanxi-plugin-files-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX suffix in place, so pattern holds the real, freshly created
        // directory name once the call succeeds.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_base = pattern;
        fs::create_directory(m_base / "plugin");
    }
    // remove_all deletes symlinks themselves rather than their targets, so planted links are
    // cleaned up without touching what they point to.
    void TearDown() override { fs::remove_all(m_base); }

    // Copies the keyword fixture into plugin/ under a new name; copy_file throws if that name
    // already exists, so each name can be installed only once per test.
    fs::path Install(const std::string& asName) {
        fs::path path = m_base / "plugin" / (asName + ".zrp.so");
        fs::copy_file(FixturePath("keyword"), path);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    fs::path m_base;
};

TEST_F(PluginFiles, LibrariesOthersCanChangeAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        mode_t mode;
        bool otherOwner;     // given to nobody (needs root)
        const char* reason;  // nullptr: loaded
    } cases[] = {
        {"a_sound", 0755, false, nullptr},
        {"b_read_only", 0500, false, nullptr},
        {"c_writable_by_all", 0777, false, "writable by group and others (mode 0777)"},
        {"d_writable_by_group", 0775, false, "writable by group (mode 0775)"},
        {"e_writable_by_others", 0757, false, "writable by others (mode 0757)"},
        {"f_of_another_user", 0755, true, "owned by nobody"},
    };
    // Without root the ownership case cannot be set up, so it is left out of both the install loop
    // and the checks.
    const bool asRoot = ::geteuid() == 0;
    std::vector<std::string> loaded;
    for (const Case& c : cases) {
        if (c.otherOwner && !asRoot) continue;  // only root can give a file away
        fs::path path = Install(c.name);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0) << c.name;
        if (c.otherOwner) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << c.name;
        }
        // Expected entries follow table order, which the letter prefixes keep alphabetical, and
        // are compared with Entries() as an ordered list.
        if (!c.reason) loaded.push_back(std::string(c.name) + ".zrp.so");
    }

    PluginHost host(m_base.string());
    std::vector<SkippedPlugin> skipped = host.ScanPlugins();
    std::vector<std::string> files;
    for (const PluginEntry& entry : host.Entries()) files.push_back(entry.file);
    EXPECT_EQ(files, loaded);
    for (const Case& c : cases) {
        // Only refused cases that were actually installed are checked.
        if (!c.reason || (c.otherOwner && !asRoot)) continue;
        std::string file = std::string(c.name) + ".zrp.so";
        auto it = std::find_if(skipped.begin(), skipped.end(), [&](const SkippedPlugin& s) { return s.file == file; });
        ASSERT_NE(it, skipped.end()) << c.name;
        EXPECT_NE(it->reason.find(c.reason), std::string::npos) << c.name << ": " << it->reason;
        // The reason must also name the remedy: chown for a foreign owner, chmod go-w for a
        // writable mode.
        EXPECT_NE(it->reason.find(c.otherOwner ? "chown" : "chmod go-w"), std::string::npos) << it->reason;
        // Refused before the helper ever opened it.
        for (const std::string& library : host.LoadedLibraries())
            EXPECT_EQ(library.find(c.name), std::string::npos) << library;
    }
}

TEST_F(PluginFiles, StateFileReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    Install("a");
    Install("b");
    const fs::path victim = m_base / "victim";
    std::ofstream(victim, std::ios::binary) << "precious";
    // One link points at an existing file, the other at a path that does not exist.
    fs::create_symlink(victim, m_base / "plugin" / "a.zrp.so.ini");
    fs::create_symlink(m_base / "nowhere", m_base / "plugin" / "b.zrp.so.ini");  // dangling

    PluginHost host(m_base.string());
    host.ScanPlugins();
    ASSERT_EQ(host.Entries().size(), 2u);
    // Only the first entry is enabled, so a's state file should read "1" and b's "0".
    host.SetEnabled(0, true);
    ASSERT_TRUE(host.SavePluginStates());

    EXPECT_EQ(ReadBytes(victim), "precious");
    EXPECT_FALSE(fs::exists(m_base / "nowhere"));
    for (const char* state : {"a.zrp.so.ini", "b.zrp.so.ini"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_base / "plugin" / state))) << state;
    EXPECT_EQ(ReadBytes(m_base / "plugin" / "a.zrp.so.ini"), "1");
    EXPECT_EQ(ReadBytes(m_base / "plugin" / "b.zrp.so.ini"), "0");
}

}  // namespace
}  // namespace lanxi
