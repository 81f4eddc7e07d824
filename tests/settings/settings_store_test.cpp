/*
 * Tests SettingsStore as it loads and saves three files under a temporary folder: the settings
 * profile config/zrset.ini, the keyword reply library config/reply.ini and the group rules
 * config/group.ini. The fixture wires one store to a SettingsHolder, a ReplyLibrary and a
 * GroupRuleTable. Loading fills the editor's form and lists. CaptureSettings publishes the form as
 * a new settings snapshot, and each save replaces its file atomically while publishing the library
 * or rules to readers. Free-standing tests cover Profile parsing, the record splitters,
 * ReplaceFileAtomically and readers that take snapshots while another thread swaps lists.
 */
#include "settings/settings_store.h"

#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "settings/profile.h"
#include "settings/tables.h"
#include "support/printers.h"
#include "support/temp_folder.h"

namespace lanxi {
namespace {

using test::TempFolder;

// The exact bytes SaveSettings writes from an unloaded form: sections and keys in table order, CR
// LF after every line including the last, flags as 真 or 假. 字号 holds a font size index, not a size:
// CaptureSettings turns index 2 into FontSize "10", and the round-trip test below turns index 3
// into "11".
const std::string kDefaultSettingsFile =
    "[号码设置]\r\n不回复的号码=\r\n主人号码=\r\n"
    "[机器人设置]\r\n机器人姓名=卓R\r\n学习模式=真\r\n群员提示=真\r\n"
    "[发言设置]\r\n字号=2\r\n是否随机颜色=假\r\n颜色=C71585\r\n粗体=假\r\n斜体=假\r\n下划线=假\r\n"
    "[回复设置]\r\n回复几率=100\r\n默认回复=\r\n震动回复=\r\n"
    "[群管系统]\r\n启用=假\r\n自动同意=假\r\n";

// The members are declared in this order on purpose: folder, settings, library and rules are built
// before store, which is initialised with references to them and with the folder's prefix.
class StoreTest : public ::testing::Test {
protected:
    TempFolder folder;
    SettingsHolder settings;
    ReplyLibrary library;
    GroupRuleTable rules;
    SettingsStore store{folder.Prefix(), settings, library, rules};
};

// --- the profile format ----------------------------------------------------------------------

TEST(Profile, SectionsAndKeysMatchWithoutCaseAndOddLineEndsStillParse) {
    // The parse works through this text as follows. The text before the first section is dropped.
    // A lone CR ends a line just as LF does. The line without '=' is skipped. Spaces around keys
    // and values are trimmed, so "Host = a.example " gives "a.example". Section and key names
    // match regardless of case.
    Profile p = Profile::Parse("junk before any section\r\n[Server]\nHost = a.example \r"
                               "no equals sign\r\n[OTHER]\r\nhost=b\r\n[server]\r\nport=1");
    EXPECT_EQ(p.Get("SERVER", "HOST"), "a.example");
    EXPECT_EQ(p.Get("other", "Host"), "b");
    EXPECT_EQ(p.Get("server", "port"), "1");  // a repeated section continues the first
    EXPECT_EQ(p.Get("server", "missing"), std::nullopt);
    EXPECT_EQ(p.Read("nowhere", "x", "fallback"), "fallback");
}

// A value read back is cut to 10239 bytes, which leaves room for a terminator in the 10240-byte
// buffer. The 20000-byte value therefore comes back as 10239 bytes, and a value of exactly 10239
// bytes survives whole.
TEST(Profile, ValuesAreReadThroughA10240ByteBuffer) {
    Profile p;
    p.Set("s", "long", std::string(20000, 'x'));
    p.Set("s", "fits", std::string(10239, 'y'));
    Profile back = Profile::Parse(p.Serialize());
    EXPECT_EQ(back.Get("s", "long")->size(), 10239u);
    EXPECT_EQ(back.Get("s", "fits")->size(), 10239u);
}

// Set matches "A"/"X" to the existing a/x regardless of case and replaces the value where it
// stands. The new key z goes to the end of its section, and the new section b goes to the end of
// the file. An empty value serialises as "k=".
TEST(Profile, SetReplacesInPlaceAndAppendsNewKeysAndSections) {
    Profile p = Profile::Parse("[a]\r\nx=1\r\ny=2\r\n");
    p.Set("A", "X", "3");
    p.Set("a", "z", "4");
    p.Set("b", "k", "");
    EXPECT_EQ(p.Serialize(), "[a]\r\nx=3\r\ny=2\r\nz=4\r\n[b]\r\nk=\r\n");
}

// No trimming and no case folding apply: only the exact bytes of 真 count, so " 真x", "true" and "1"
// are all unset.
TEST(Profile, OnlyTheExactTrueTextIsASetFlag) {
    EXPECT_TRUE(FlagFromText("真"));
    for (const char* text : {"1", "true", "假", "", " 真x", "TRUE"}) EXPECT_FALSE(FlagFromText(text)) << text;
}

// --- the settings file -----------------------------------------------------------------------

TEST_F(StoreTest, NoSettingsFileLoadsTheDefaultsAndSavesThemInTableOrder) {
    // With no file, LoadSettings leaves the default form, and CaptureSettings turns that form into
    // the snapshot the robot reads.
    store.LoadSettings();
    store.CaptureSettings();
    auto s = settings.Get();
    EXPECT_EQ(s->RobotName, "卓R");
    EXPECT_EQ(s->FontSize, "10");
    EXPECT_EQ(s->Colour, "C71585");
    EXPECT_EQ(s->ReplyChance, "100");
    EXPECT_EQ(s->Blacklist, "");
    EXPECT_EQ(s->DefaultReply, "");
    EXPECT_EQ(s->ShakeReply, "");
    EXPECT_EQ(s->OwnerAccounts, "");
    EXPECT_TRUE(s->LearningMode && s->MemberNotices && s->AutoReply);
    EXPECT_FALSE(s->Bold || s->Italic || s->Underline || s->GroupAdmin || s->AutoAccept || s->UseRandomColour);

    EXPECT_TRUE(store.SaveSettings().ok);
    EXPECT_EQ(folder.Read("config/zrset.ini"), kDefaultSettingsFile);
}

TEST_F(StoreTest, HandEditedSettingsLoadByTheirRules) {
    folder.Write("config/zrset.ini",
                 "[机器人设置]\r\n学习模式=1\r\n群员提示=真\r\n"
                 "[发言设置]\r\n字号=0\r\n粗体=真\r\n是否随机颜色=真\r\n颜色=00FF00\r\n"
                 "[号码设置]\r\n不回复的号码=111,222\r\n主人号码=10001, 10002\r\n");
    store.LoadSettings();
    const SettingsForm& form = store.Form();
    EXPECT_FALSE(form.LearningMode);        // "1" is not "真"
    EXPECT_EQ(form.RobotName, "卓R");       // key missing
    // 字号=0 is a valid index and stays 0; it does not fall back to the default of 2.
    EXPECT_EQ(form.FontSizeIndex, 0);
    EXPECT_TRUE(form.Bold);
    EXPECT_TRUE(form.UseRandomColour);
    EXPECT_FALSE(form.ColourEditable);      // the colour box is off while 随机色 is ticked
    EXPECT_EQ(form.Colour, "00FF00");
    EXPECT_EQ(form.Blacklist, "111,222");
    EXPECT_EQ(form.OwnerAccounts, "10001, 10002");

    // The second load replaces the whole form. A key that is present but empty wins over its
    // default, and 字号=9 loads as index -1.
    folder.Write("config/zrset.ini", "[机器人设置]\r\n机器人姓名=\r\n[发言设置]\r\n字号=9\r\n");
    store.LoadSettings();
    EXPECT_EQ(store.Form().RobotName, "");  // present and empty is empty, not the default
    EXPECT_EQ(store.Form().FontSizeIndex, -1);
}

TEST_F(StoreTest, SavedSettingsRoundTripIncludingTheOwnerAccounts) {
    SettingsForm& form = store.Form();
    form.Blacklist = "123,456";
    form.OwnerAccounts = "10001,10002";
    form.RobotName = "岚汐";
    form.FontSizeIndex = 3;
    form.Underline = true;
    form.ReplyChance = "35";
    form.DefaultReply = "[zrname]不懂";
    form.GroupAdmin = true;
    ASSERT_TRUE(store.SaveSettings().ok);
    std::string saved = folder.Read("config/zrset.ini");
    // rfind with position 0 works as a starts-with check, so the number section must open the
    // file.
    EXPECT_EQ(saved.rfind("[号码设置]\r\n不回复的号码=123,456\r\n主人号码=10001,10002\r\n", 0), 0u);
    const std::string tail = "[群管系统]\r\n启用=真\r\n自动同意=假\r\n";
    // GroupAdmin=true is written as 启用=真, and the untouched AutoAccept as 自动同意=假.
    EXPECT_TRUE(saved.ends_with(tail)) << saved;

    SettingsHolder otherSettings;
    // This second store reads the same folder into its own form and holder, which shows that the
    // saved file alone carries every value.
    SettingsStore other(folder.Prefix(), otherSettings, library, rules);
    // Unlike the missing-key case below, this value is overwritten because the saved file has the
    // 不回复的号码 key.
    other.Form().Blacklist = "left alone";
    other.LoadSettings();
    other.CaptureSettings();
    auto s = otherSettings.Get();
    EXPECT_EQ(s->Blacklist, "123,456");
    EXPECT_EQ(s->OwnerAccounts, "10001,10002");
    EXPECT_EQ(s->RobotName, "岚汐");
    EXPECT_EQ(s->FontSize, "11");
    EXPECT_TRUE(s->Underline && s->GroupAdmin);
    EXPECT_EQ(s->ReplyChance, "35");
    EXPECT_EQ(s->DefaultReply, "[zrname]不懂");
    // Serialising the reloaded form reproduces the saved bytes exactly, so nothing is lost or
    // reordered in the round trip.
    EXPECT_EQ(SerializeSettings(other.Form()), saved);
}

// A hand-edited colour never reaches a message body: the colour box's rule on load and on
// capture.
TEST_F(StoreTest, ColourIsSixHexDigitsOnLoadAndOnCapture) {
    // "红色&x" is not six hex digits, so loading replaces it with FFFFFF.
    folder.Write("config/zrset.ini", "[发言设置]\r\n颜色=红色&x\r\n");
    store.LoadSettings();
    EXPECT_EQ(store.Form().Colour, "FFFFFF");
    // Capture applies the same rule as loading: "12&x=1" becomes FFFFFF, and valid lower-case hex
    // is upper-cased.
    store.Form().Colour = "12&x=1";
    store.CaptureSettings();
    EXPECT_EQ(settings.Get()->Colour, "FFFFFF");
    store.Form().Colour = "00ff7f";
    store.CaptureSettings();
    EXPECT_EQ(settings.Get()->Colour, "00FF7F");
}

// Saved with the cursor still in a box: the boxes' leave rules apply first, and no value or
// cell takes a line break into a file that cannot hold one.
TEST_F(StoreTest, LineBreaksNeverReachTheFiles) {
    // The leave rules apply on save. Breaks in the blacklist become commas ("111\r\n222\n333"
    // gives "111,222,333"), breaks in the default reply are removed, and an out-of-range chance of
    // 250 is reset to 100.
    store.Form().Blacklist = "111\r\n222\n333";
    store.Form().DefaultReply = "不懂\r\n再说一遍";
    store.Form().ReplyChance = "250";
    // Every CR and LF inside a keyword or rule cell is removed, so "7\n8" is saved as "78" and no
    // cell can split a record.
    store.KeywordList().Fill({{"早\r\n安", "早上好\r\n"}, {"晚安", "好梦"}});
    store.RuleList().Fill({{"123\r\n456", "7\n8", "走开\r"}, {"9", "[t*]", "no"}});
    ASSERT_TRUE(store.SaveSettings().ok);
    ASSERT_TRUE(store.SaveReplyLibrary().ok);

    SettingsHolder otherSettings;
    ReplyLibrary otherLibrary;
    GroupRuleTable otherRules;
    SettingsStore other(folder.Prefix(), otherSettings, otherLibrary, otherRules);
    other.LoadSettings();
    other.LoadReplyLibrary();
    EXPECT_EQ(other.Form().Blacklist, "111,222,333");
    EXPECT_EQ(other.Form().DefaultReply, "不懂再说一遍");
    EXPECT_EQ(other.Form().ReplyChance, "100");
    EXPECT_EQ(other.KeywordList().Rows(), (std::vector<ReplyPair>{{"早安", "早上好"}, {"晚安", "好梦"}}));
    EXPECT_EQ(other.RuleList().Rows(), (std::vector<GroupRule>{{"123456", "78", "走开"}, {"9", "[t*]", "no"}}));
}

// A missing key leaves the field as it was before the load, so typed text survives.
TEST_F(StoreTest, MissingBlacklistKeyKeepsWhatTheBoxShows) {
    store.Form().Blacklist = "typed";
    store.LoadSettings();
    EXPECT_EQ(store.Form().Blacklist, "typed");
}

// Each capture publishes a new settings object rather than changing the old one, so a snapshot
// taken earlier keeps its values.
TEST_F(StoreTest, APreviousSnapshotStaysValidAfterACapture) {
    store.Form().RobotName = "one";
    store.CaptureSettings();
    auto held = settings.Get();
    store.Form().RobotName = "two";
    store.CaptureSettings();
    EXPECT_EQ(held->RobotName, "one");
    EXPECT_EQ(settings.Get()->RobotName, "two");
}

// --- the keyword library -----------------------------------------------------------------------

TEST(ReplyLibraryFile, RecordRules) {
    // One table row: a name printed on failure, the raw file bytes, and the pairs expected from
    // them.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<ReplyPair> pairs;
    } cases[] = {
        {"empty file", "", {}},
        {"keyword only", "lonely", {}},
        {"three replies", "hi\r\nr1\r\nr2\r\nr3", {{"hi", "r1"}, {"hi", "r2"}, {"hi", "r3"}}},
        {"two records", "a\r\n1\r\n\r\nb\r\n2", {{"a", "1"}, {"b", "2"}}},
        {"three CR LF pairs", "a\r\n1\r\n\r\n\r\nb\r\n2", {{"a", "1"}, {"", "b"}, {"", "2"}}},
        {"trailing break", "a\r\n1\r\n", {{"a", "1"}}},
        {"trailing record break", "a\r\n1\r\n\r\n", {{"a", "1"}}},
        {"LF only is one line", "a\n1\n\nb\n2", {}},
        {"Chinese", "你好\r\n[zrname]在呢", {{"你好", "[zrname]在呢"}}},
        // CR cannot end a double-byte character, so a stray lead byte before it stands alone
        {"lead byte before CR", "a\x81\r\n1", {{"a\x81", "1"}}},
        // but a valid pair swallows the byte after it: 0xB0 0x0D is no pair, 0xB0 0xA1 is
        {"pair before CR", "\xB0\xA1\r\n1", {{"\xB0\xA1", "1"}}},
    };
    // Records are cut at CR LF CR LF and lines at CR LF. The first line is the keyword and each
    // later line is a reply; a record with only a keyword yields nothing.
    for (const auto& c : cases) EXPECT_EQ(ParseReplyLibrary(c.bytes), c.pairs) << c.name;
}

// Saving splits a record with several replies into one record per pair, repeating the keyword.
// Records are joined by CR LF CR LF with nothing after the last one, so load and save together
// give the same bytes again.
TEST_F(StoreTest, LibrarySavesOneRecordPerPairByteForByte) {
    folder.Write("config/reply.ini", "hi\r\nr1\r\nr2\r\nr3\r\n\r\nyo\r\nr4");
    store.LoadReplyLibrary();
    EXPECT_EQ(library.Snapshot()->pairs.size(), 4u);
    EXPECT_EQ(store.KeywordList().Rows().size(), 4u);
    ASSERT_TRUE(store.SaveReplyLibrary().ok);
    EXPECT_EQ(folder.Read("config/reply.ini"), "hi\r\nr1\r\n\r\nhi\r\nr2\r\n\r\nhi\r\nr3\r\n\r\nyo\r\nr4");
    store.LoadReplyLibrary();
    ASSERT_TRUE(store.SaveReplyLibrary().ok);
    EXPECT_EQ(folder.Read("config/reply.ini"), "hi\r\nr1\r\n\r\nhi\r\nr2\r\n\r\nhi\r\nr3\r\n\r\nyo\r\nr4");
}

TEST_F(StoreTest, EditorEditsReachTheRobotOnlyWhenSaved) {
    // The editor's list shares the loaded pairs with the robot until its first edit.
    folder.Write("config/reply.ini", "a\r\n1\r\n\r\nb\r\n2");
    store.LoadReplyLibrary();
    auto loaded = library.Snapshot();
    store.KeywordList().SetCell(0, 1, "changed");
    store.KeywordList().Append({"a", "changed"});
    EXPECT_EQ(loaded->pairs, (std::vector<ReplyPair>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(library.Snapshot(), loaded);
    ASSERT_TRUE(store.SaveReplyLibrary().ok);
    // The save publishes a new snapshot built from the editor's rows, including the appended
    // duplicate.
    auto saved = library.Snapshot();
    const std::vector<ReplyPair> expected{{"a", "changed"}, {"b", "2"}, {"a", "changed"}};
    EXPECT_EQ(saved->pairs, expected);
    store.KeywordList().Erase(0);  // after the save: again only the editor's list
    EXPECT_EQ(saved->pairs, expected);
    EXPECT_EQ(store.KeywordList().Rows().size(), 2u);
    // The first snapshot still holds the loaded pairs, because edits and saves never change a list
    // that readers may already hold.
    EXPECT_EQ(loaded->pairs, (std::vector<ReplyPair>{{"a", "1"}, {"b", "2"}}));
}

TEST(ReplyLibraryFile, LoadsAsTheSplittingRuleSaysOnRandomTexts) {
    // The reference: records cut at CR LF CR LF, lines at CR LF, the first line the keyword.
    auto reference = [](const std::string& text) {
        std::vector<ReplyPair> pairs;
        for (const std::string& record : SplitPieces(text, "\r\n\r\n")) {
            std::vector<std::string> lines = SplitPieces(record, "\r\n");
            for (std::size_t i = 1; i < lines.size(); ++i) pairs.push_back({lines[0], lines[i]});
        }
        return pairs;
    };
    // The pieces include a lone CR, a lone LF, a lone lead byte 0xB0 and the pair 0xB0 0xA1, so
    // random texts also exercise the double-byte rule next to CR.
    const char* const pieces[] = {"\r\n", "\r\n\r\n", "\r", "\n", "a", "\xB0\xA1", "\xB0", " "};
    // A fixed seed makes each failing text reproducible; the printed text shows its exact bytes.
    std::mt19937 random(5);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Each text joins between 0 and 15 random pieces.
        for (int i = static_cast<int>(random() % 16); i > 0; --i) text += pieces[random() % std::size(pieces)];
        ASSERT_EQ(ParseReplyLibrary(text), reference(text)) << ::testing::PrintToString(text);
    }
}

// A pair with an empty reply is left out of the file, while (empty keyword, "c") is written as
// "\r\nc". The file therefore parses back to three pairs, but the snapshot published by the save
// keeps all four rows.
TEST_F(StoreTest, AnEmptyReplyStaysInMemoryAndNeverCorruptsTheNextRecord) {
    store.KeywordList().Fill({{"a", "1"}, {"b", ""}, {"", "c"}, {"d", "4"}});
    ASSERT_TRUE(store.SaveReplyLibrary().ok);
    EXPECT_EQ(folder.Read("config/reply.ini"), "a\r\n1\r\n\r\n\r\nc\r\n\r\nd\r\n4");
    EXPECT_EQ(library.Snapshot()->pairs.size(), 4u);
    EXPECT_EQ(ParseReplyLibrary(folder.Read("config/reply.ini")),
              (std::vector<ReplyPair>{{"a", "1"}, {"", "c"}, {"d", "4"}}));
}

// Erasing the only row marks the library unsaved. Saving writes an empty file, publishes an empty
// list and clears the flag.
TEST_F(StoreTest, EmptyListSavesAnEmptyFile) {
    folder.Write("config/reply.ini", "a\r\n1");
    store.LoadReplyLibrary();
    store.KeywordList().Erase(0);
    EXPECT_TRUE(store.LibraryUnsaved());
    ASSERT_TRUE(store.SaveReplyLibrary().ok);
    EXPECT_FALSE(store.LibraryUnsaved());
    EXPECT_EQ(folder.Read("config/reply.ini"), "");
    EXPECT_TRUE(library.Snapshot()->pairs.empty());
}

// --- the group rules ---------------------------------------------------------------------------

TEST(GroupRuleFile, RecordRules) {
    // A record becomes a rule only with two or three lines, and a missing third line becomes an
    // empty reason. The one-line record and the four-line record are dropped. Spaces in cells are
    // kept as they are.
    std::string bytes = "one line\r\n\r\n"
                        "g1\r\nm1\r\n\r\n"
                        "g2\r\nm2\r\nwhy\r\n\r\n"
                        "1\r\n2\r\n3\r\n4\r\n\r\n"
                        "g3\r\n \r\n ";
    EXPECT_EQ(ParseGroupRules(bytes),
              (std::vector<GroupRule>{{"g1", "m1", ""}, {"g2", "m2", "why"}, {"g3", " ", " "}}));
}

// An empty cell is saved as one space, so a record never contains an empty line that would read as
// a record break. Memory keeps "" until the next load, which then brings back " ".
TEST_F(StoreTest, EmptyCellsAreSavedAsOneSpaceAndComeBackAsOneSpace) {
    store.RuleList().Fill({{"g1", "m1", ""}, {"g2", "", "why"}});
    ASSERT_TRUE(store.SaveGroupRules().ok);
    EXPECT_EQ(folder.Read("config/group.ini"), "g1\r\nm1\r\n \r\n\r\ng2\r\n \r\nwhy");
    EXPECT_EQ(*rules.Snapshot(), (std::vector<GroupRule>{{"g1", "m1", ""}, {"g2", "", "why"}}));
    store.LoadGroupRules();
    EXPECT_EQ(*rules.Snapshot(), (std::vector<GroupRule>{{"g1", "m1", " "}, {"g2", " ", "why"}}));
    EXPECT_EQ(store.RuleList().Rows(), *rules.Snapshot());
}

TEST_F(StoreTest, SaveSettingsWritesPluginStatesFirstThenSettingsThenRules) {
    std::vector<std::string> order;
    // The saver records "late" if zrset.ini already exists when it runs, so the expected "plugins"
    // proves that plugin states are saved before the settings file is written.
    store.SetPluginStateSaver([&] { order.push_back(folder.Exists("config/zrset.ini") ? "late" : "plugins"); });
    // The hook receives each target path just before its file is replaced; returning true lets the
    // replace go ahead. Only the file name is recorded.
    store.SetBeforeReplaceHook([&](const std::string& path) {
        order.push_back(path.substr(path.rfind('/') + 1));
        return true;
    });
    store.RuleList().Fill({{"群号", "成员", "理由"}});
    ASSERT_TRUE(store.SaveSettings().ok);
    // SaveSettings also saves the group rules, after the settings file.
    EXPECT_EQ(order, (std::vector<std::string>{"plugins", "zrset.ini", "group.ini"}));
    EXPECT_EQ(folder.Read("config/group.ini"), "群号\r\n成员\r\n理由");
}

// --- crash safety -------------------------------------------------------------------------------

TEST_F(StoreTest, ASaveInterruptedBeforeItsRenameLeavesTheOldFileWhole) {
    folder.Write("config/zrset.ini", kDefaultSettingsFile);
    folder.Write("config/reply.ini", "old\r\nreply");
    // A hook returning false stops every replace before its rename. Each save then reports
    // ok=false and leaves the old file, as the checks below show.
    store.SetBeforeReplaceHook([](const std::string&) { return false; });

    store.Form().RobotName = "changed";
    EXPECT_FALSE(store.SaveSettings().ok);
    store.KeywordList().Fill({{"new", "reply"}});
    EXPECT_FALSE(store.SaveReplyLibrary().ok);

    EXPECT_EQ(folder.Read("config/zrset.ini"), kDefaultSettingsFile);
    EXPECT_EQ(folder.Read("config/reply.ini"), "old\r\nreply");
    // FileCount of 2 shows that the temporary file written before the rename was removed.
    EXPECT_EQ(folder.FileCount("config"), 2);  // no temporary file left behind
    // The robot keeps using what the user saved, even though the file could not take it.
    EXPECT_EQ(library.Snapshot()->pairs, (std::vector<ReplyPair>{{"new", "reply"}}));
}

// ReplaceFileAtomically does not create missing folders. It fails with a non-empty reason instead.
TEST(AtomicReplace, MissingFolderFailsWithAReasonAndCreatesNothing) {
    TempFolder folder;
    FileResult result = ReplaceFileAtomically(folder.Prefix() + "absent/x.ini", "data");
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_FALSE(folder.Exists("absent"));
}

// The replaced file keeps the owner-only read and write permissions of the file it replaces.
TEST(AtomicReplace, KeepsThePermissionsOfTheReplacedFile) {
    TempFolder folder;
    folder.Write("config/a.ini", "old");
    std::filesystem::permissions(folder.Path("config/a.ini"), std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_write);
    ASSERT_TRUE(ReplaceFileAtomically(folder.Prefix() + "config/a.ini", "new").ok);
    EXPECT_EQ(folder.Read("config/a.ini"), "new");
    EXPECT_EQ(std::filesystem::status(folder.Path("config/a.ini")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// --- bad input ----------------------------------------------------------------------------------

TEST_F(StoreTest, BadFilesLoadWhatTheirRulesAllowAndNeverCrash) {
    // Fixed seed 7: 200000 random bytes, the same on every run.
    std::mt19937 random(7);
    std::string binary(200000, '\0');
    for (char& c : binary) c = static_cast<char>(random());
    std::string huge;
    // 100000 records of the form "k<i>\r\nr\r\n\r\n", one pair each, with a trailing record break.
    for (int i = 0; i < 100000; ++i) huge += "k" + std::to_string(i) + "\r\nr\r\n\r\n";
    const std::string truncated = "a\r\n1\r\n\r\nb\r\n\xC4";  // cut inside a Chinese character
    const std::string notGbk = "\xFF\xFF\xFF\r\n\x80\x80\r\n\r\n[\xFF]\r\n\xFF=\xFF";

    // Each bad file is loaded into all three places. None of them yields a robot name, so the
    // default "卓R" survives each time.
    for (const std::string* bytes : std::initializer_list<const std::string*>{&binary, &truncated, &notGbk}) {
        folder.Write("config/zrset.ini", *bytes);
        folder.Write("config/reply.ini", *bytes);
        folder.Write("config/group.ini", *bytes);
        store.LoadReplyLibrary();
        store.LoadSettings();
        store.CaptureSettings();
        EXPECT_EQ(settings.Get()->RobotName, "卓R");
    }
    // The last bytes loaded were notGbk. Its invalid bytes are kept as they are, and it splits
    // into two records.
    EXPECT_EQ(library.Snapshot()->pairs, (std::vector<ReplyPair>{{"\xFF\xFF\xFF", "\x80\x80"}, {"[\xFF]", "\xFF=\xFF"}}));

    folder.Write("config/reply.ini", truncated);
    store.LoadReplyLibrary();
    // The trailing lead byte 0xC4 has nothing after it, so it stays as a one-byte reply.
    EXPECT_EQ(library.Snapshot()->pairs, (std::vector<ReplyPair>{{"a", "1"}, {"b", "\xC4"}}));

    folder.Write("config/reply.ini", huge);
    store.LoadReplyLibrary();
    EXPECT_EQ(library.Snapshot()->pairs.size(), 100000u);
    ASSERT_TRUE(store.SaveReplyLibrary().ok);
    // The file comes back 4 bytes shorter than huge: the trailing "\r\n\r\n" is not written,
    // because records are only joined.
    EXPECT_EQ(folder.Read("config/reply.ini"), huge.substr(0, huge.size() - 4));

    std::filesystem::create_directory(folder.Path("config/group.ini.d"));
    std::filesystem::remove(folder.Path("config/group.ini"));
    // With a folder where the rules file should be, LoadGroupRules publishes an empty rule list.
    std::filesystem::create_directory(folder.Path("config/group.ini"));  // a folder where a file should be
    store.LoadGroupRules();
    EXPECT_TRUE(rules.Snapshot()->empty());
}

// --- the lists readers see ------------------------------------------------------------------------

TEST(SwappedList, ReadersSeeWholeListsWhileTheUiThreadSwaps) {
    // The reader thread below checks every snapshot it takes while this thread keeps replacing the
    // list.
    ReplyLibrary library;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            auto snapshot = library.Snapshot();
            // every published list is n copies of the pair ("k", n), and its index knows all n
            for (const ReplyPair& pair : snapshot->pairs) ASSERT_EQ(pair.reply, std::to_string(snapshot->pairs.size()));
            std::vector<std::uint32_t> found;
            snapshot->index.Candidates("k", found);
            // The index must find all n pairs of its own list, so each snapshot carries an index
            // built from the same pairs it holds.
            ASSERT_EQ(found.size(), snapshot->pairs.size());
        }
    });
    for (int n = 1; n <= 300; ++n)
        library.Replace(std::vector<ReplyPair>(static_cast<std::size_t>(n), {"k", std::to_string(n)}));
    // The flag is atomic so that the reader, which polls it in its loop, sees it set and stops.
    done = true;
    reader.join();
}

}  // namespace
}  // namespace lanxi
