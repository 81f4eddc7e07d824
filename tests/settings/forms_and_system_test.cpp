/*
 * Tests the text rules the settings boxes apply while typing and on leaving a box, and the
 * random-colour switch that greys out the colour box. They also check that the keyword list model
 * marks the library unsaved only on a real change. Finally they check system configuration
 * parsing, with its defaults, overrides and range checks, and shell-like command word splitting
 * that expands nothing.
 */
#include "settings/settings_form.h"
#include "settings/system_config.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "support/printers.h"
#include "support/temp_folder.h"

namespace lanxi {
namespace {

TEST(SettingsFormInputs, BoxesCorrectTheirTextsAsTheSettingsWindowDoes) {
    struct Case {
        const char* name;
        // Each case names the rule to apply, so one table covers the chance, colour and blacklist
        // boxes.
        std::string (*rule)(std::string_view);
        std::string input, expected;
    } cases[] = {
        {"chance above 100", ChanceOnLeave, "250", "100"},
        {"chance with percent", ChanceOnLeave, "50%", "50"},
        {"chance zero", ChanceOnLeave, "0", "100"},
        {"chance negative", ChanceOnLeave, "-5", "100"},
        {"chance full-width", ChanceOnLeave, " ３５", "35"},
        {"chance text", ChanceOnLeave, "abc", "100"},
        {"colour cleared", ColourWhileTyping, "", "0"},
        {"colour typed", ColourWhileTyping, "c7", "c7"},
        {"colour upper-cased", ColourOnLeave, "c71585", "C71585"},
        {"colour too short", ColourOnLeave, "0", "FFFFFF"},
        {"colour not hex", ColourOnLeave, "zzzzzz", "FFFFFF"},
        {"colour with a query", ColourOnLeave, "红色&x", "FFFFFF"},
        {"colour hex letters", ColourOnLeave, "abcdef", "ABCDEF"},
        // B0 61 is one Chinese character whose second byte is the letter a
        {"colour three Chinese", ColourOnLeave, "说话\xB0\x61", "FFFFFF"},
        {"blacklist lines", BlacklistOnLeave, "1\r\n2\r\n3", "1,2,3"},
        {"blacklist LF lines", BlacklistOnLeave, "1\n2", "1,2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rule(c.input), c.expected) << c.name;

    SettingsForm form;
    EXPECT_TRUE(form.ColourEditable);
    form.SetRandomColour(true);
    EXPECT_FALSE(form.ColourEditable);
    // C71585 is the form's starting colour, and it is kept when random colour greys the box out.
    EXPECT_EQ(form.Colour, "C71585");  // still saved while greyed out
}

TEST(KeywordListModel, EveryChangeMarksTheLibraryUnsaved) {
    KeywordListModel list;
    list.Fill({{"a", "1"}, {"b", "2"}});
    EXPECT_FALSE(list.Unsaved());
    list.SetCell(0, 0, "a");  // the same text is no change
    // SetCell and Erase on row 2 of a two-row list are ignored and do not mark the list unsaved.
    list.SetCell(2, 0, "x");  // nor is a row that is not there
    list.Erase(2);
    EXPECT_FALSE(list.Unsaved());
    list.SetCell(0, 0, "ab");
    EXPECT_TRUE(list.Unsaved());
    list.SetCell(1, 1, "");
    EXPECT_EQ(list.Rows(), (std::vector<ReplyPair>{{"ab", "1"}, {"b", ""}}));

    // Fill replaces the rows and clears the unsaved mark.
    list.Fill({{"a", "1"}});
    EXPECT_FALSE(list.Unsaved());
    list.Erase(0);
    EXPECT_TRUE(list.Unsaved());
    EXPECT_TRUE(list.Rows().empty());

    list.Fill({});
    // Appending a row counts as a change even on a list that was just filled empty.
    list.Append({"-关键词-", "-回复-"});
    EXPECT_TRUE(list.Unsaved());
    EXPECT_EQ(list.Rows(), (std::vector<ReplyPair>{{"-关键词-", "-回复-"}}));
}

TEST(SystemConfig, DefaultsAndOverrides) {
    SystemConfig defaults = SystemConfigFromText("");
    EXPECT_EQ(defaults.PowerOffCommand, "systemctl poweroff");
    EXPECT_EQ(defaults.LauncherCommand, "wine \"D:\\SDGundam\\GUpdate_CHINA.exe\"");
    EXPECT_TRUE(defaults.StatisticsFile.ends_with("青羚/总计数据.DAT"));
    EXPECT_EQ(defaults.Endpoints.Login, DefaultEndpoints().Login);

    test::TempFolder folder;
    // The text uses CRLF line ends; the empty value for the channel server falls back to the
    // default.
    folder.Write("config/system.ini",
                 "[服务器]\r\n登录服务器=127.0.0.1:8080\r\n通道服务器=\r\n论坛=http://forum.example/\r\n"
                 "[系统]\r\n关机命令=/bin/true\r\n统计文件=/data/统计.DAT\r\n插件内存兆字节=256\r\n");
    SystemConfig config = ReadSystemConfig(folder.Prefix() + "config/system.ini");
    EXPECT_EQ(config.Endpoints.Login, "127.0.0.1:8080");
    EXPECT_EQ(config.Endpoints.Channel, DefaultEndpoints().Channel);  // empty value: the default
    EXPECT_EQ(config.Endpoints.Forum, "http://forum.example/");
    EXPECT_EQ(config.PowerOffCommand, "/bin/true");
    // A key left out keeps the default that parsing an empty text gives.
    EXPECT_EQ(config.LauncherCommand, defaults.LauncherCommand);
    EXPECT_EQ(config.StatisticsFile, "/data/统计.DAT");
    EXPECT_EQ(defaults.PluginMemoryMb, 1024);
    EXPECT_EQ(config.PluginMemoryMb, 256);
}

TEST(SystemConfig, RepliesPerMinuteTakesZeroAsOff) {
    struct Case {
        const char* value;
        int limit;
    } cases[] = {{"", 20}, {"0", 0}, {"5", 5}, {"-1", 20}, {"1e3", 20}, {"123456789", 20}};
    for (const auto& c : cases) {
        SystemConfig config = SystemConfigFromText(std::string("[系统]\r\n每分钟回复上限=") + c.value + "\r\n");
        EXPECT_EQ(config.RepliesPerMinute, c.limit) << c.value;
    }
    // Only this key takes a zero: the other numbers keep their default.
    EXPECT_EQ(SystemConfigFromText("[系统]\r\n插件时限毫秒=0\r\n").PluginTimeLimitMs, 2000);
}

TEST(SystemConfig, CommandsSplitAsAShellWouldWithoutExpanding) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* line;
        Words words;
    } cases[] = {
        {"systemctl poweroff", {"systemctl", "poweroff"}},
        {"wine \"D:\\SDGundam\\GUpdate_CHINA.exe\"", {"wine", "D:\\SDGundam\\GUpdate_CHINA.exe"}},
        {"  a\t 'b c'  \"d \\\" e\" f\\ g ", {"a", "b c", "d \" e", "f g"}},
        {"echo $HOME;rm -rf x", {"echo", "$HOME;rm", "-rf", "x"}},
        {"x\"\"y ''", {"xy", ""}},
        {"\"unclosed", {}},
        {"", {}},
        {"游戏 \"D:\\游戏\\启动.exe\"", {"游戏", "D:\\游戏\\启动.exe"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandWords(c.line), c.words) << c.line;
}

}  // namespace
}  // namespace lanxi
