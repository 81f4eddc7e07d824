/*
 * Tests the GBK-aware text helpers: extraction between markers, case-folding search that never
 * matches inside a double-byte character, shortening to one line, radix conversion, number
 * escaping, random digits, millisecond stamps, conversion between UTF-8, GBK and Big5, blank-line
 * removal and the XDG folder lookup. Two tests compare FindNoCase/FindExact and Utf8ToGbk against
 * simple reference implementations over thousands of inputs from a fixed seed, so a reported round
 * number identifies the failing input. The time zone and folder tests change process-wide
 * environment variables, and the time zone test restores TZ afterwards.
 */
#include "foundation/text.h"
#include "foundation/charsets.h"
#include "foundation/values.h"
#include "platform/special_folder.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <iconv.h>

#include <gtest/gtest.h>

namespace lanxi {
namespace {

const std::string kNpos = "npos";

// One row of a marker table: the case name, the subject, the left and right markers, and the
// expected text between them.
struct CutCase {
    const char* name;
    std::string text, left, right, expected;
};

TEST(TextBetween, Table) {
    const CutCase cases[] = {
        {"right marker missing after left", "a=1;b=2", "b=", ";", ""},
        {"plain", "x[1]y", "[", "]", "1"},
        {"markers ignore case", "AbC", "a", "c", "b"},
        {"right only before left", "]x[1", "[", "]", ""},
        {"left missing", "abc", "z", "c", ""},
        {"empty between", "[]", "[", "]", ""},
        {"first right after left", "[1]2]", "[", "]", "1"},
        // 說 is D5 66: its second byte is "f" and must not count as a marker.
        {"never inside a double-byte character", "說=x;f=1;", "f=", ";", "1"},
    };
    // A byte-wise search would find "f=" at byte 1 of 說=x; and return "x". The GBK-aware search
    // skips that trail byte and takes the real "f=" at byte 5.
    for (const auto& c : cases) EXPECT_EQ(TextBetween(c.text, c.left, c.right), c.expected) << c.name;
}

TEST(TextBetweenEx, PlaceholderAndCase) {
    // The marker text #引号 stands for a double quote, as the third case shows. The first case
    // returns empty because no comma follows the value.
    EXPECT_EQ(TextBetweenEx("{\"name\":\"lanxi\"}", "#引号name#引号:", ","), "");
    EXPECT_EQ(TextBetweenEx("{\"name\":\"lanxi\",}", "#引号name#引号:", ","), "\"lanxi\"");
    EXPECT_EQ(TextBetweenEx("{\"name\":\"lanxi\"}", "#引号name#引号:#引号", "#引号"), "lanxi");
    // A fourth argument of true makes the markers case-sensitive, so <V> is skipped. By default
    // case is ignored and the first pair wins.
    EXPECT_EQ(TextBetweenEx("<V>1.2</V><v>9</v>", "<v>", "</v>", true), "9");
    EXPECT_EQ(TextBetweenEx("<V>1.2</V><v>9</v>", "<v>", "</v>"), "1.2");
}

TEST(TextAfterAndJsonFields, Table) {
    EXPECT_EQ(TextAfter("ptwebqq=abc; x=1", "ptwebqq="), "abc; x=1");
    // TextAfter matches the marker without regard to case and returns everything after it up to
    // the end.
    EXPECT_EQ(TextAfter("ptwebqq=abc; x=1", "PTWEBQQ="), "abc; x=1");
    EXPECT_EQ(TextAfter("x=1", "ptwebqq="), "");
    EXPECT_EQ(JsonNumberField("{\"uin\":123,\"x\":1}", "uin"), "123");
    // The same field yields empty when it is the last one in the object and is closed by } instead
    // of a comma.
    EXPECT_EQ(JsonNumberField("{\"x\":1,\"uin\":123}", "uin"), "");
    // The text field stops at the first quote, even an escaped one, so a\"b yields a followed by a
    // single backslash.
    EXPECT_EQ(JsonTextField("{\"nick\":\"a\\\"b\",\"x\":1}", "nick"), "a\\");
    EXPECT_EQ(JsonTextField("{\"nick\":\"岚汐\"}", "nick"), "岚汐");
}

TEST(FindNoCase, GbkAwareTable) {
    struct Case {
        const char* name;
        std::string haystack, needle;
        std::size_t expected;
    };
    const std::size_t npos = std::string::npos;
    const Case cases[] = {
        {"ascii case folds", "Hello GB", "gb", 6},
        {"trail byte is not a letter", "說", "f", npos},
        {"trail byte upper-cased either", "說", "F", npos},
        {"whole character matches", "好說f", "說", 2},
        {"letter after a character", "說f", "F", 2},
        {"half a character never matches", "說", "\xD5", npos},
        {"chinese keyword", "我要功能表", "功能", 4},
        {"double-byte compares exactly", "功能", "劳能", npos},
        {"empty needle", "abc", "", 0},
        {"needle longer than text", "ab", "abc", npos},
        // A lone lead byte before an ASCII letter is two single bytes (no valid trail).
        {"invalid lead byte stands alone", "\x81\x20x", "X", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindNoCase(c.haystack, c.needle), c.expected) << c.name;
        // ContainsNoCase must agree with FindNoCase on every row.
        EXPECT_EQ(ContainsNoCase(c.haystack, c.needle), c.expected != npos) << c.name;
    }
    // Searching from inside a character resumes at the next boundary.
    EXPECT_EQ(FindNoCase("說說f", "f", 1), 4u);
    EXPECT_EQ(FindNoCase("abab", "AB", 1), 2u);
    // A start past the end returns npos.
    EXPECT_EQ(FindNoCase("ab", "b", 3), npos);
}

// The search against the plainest reading of the rule: try every character boundary and
// compare character by character, on random texts of letters, digits, quotes, bytes that are
// never part of a character and double-byte characters whose second byte is a letter or a
// backslash.
TEST(FindNoCase, SameAsTheCharacterWalkOnRandomTexts) {
    // The reference walks to the first character boundary at or after from, then compares
    // character by character at each boundary. A double-byte character must match exactly, and a
    // single byte folds only a–z. The length check stops a needle character from lining up with
    // half of a text character.
    auto reference = [](std::string_view hay, std::string_view needle, std::size_t from, bool fold) {
        // 32 separates each ASCII lowercase letter from its uppercase form.
        auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        std::size_t pos = 0;
        while (pos < from) pos += GbkCharLength(hay, pos);
        for (; pos + needle.size() <= hay.size(); pos += GbkCharLength(hay, pos)) {
            std::size_t i = 0;
            bool same = true;
            while (same && i < needle.size()) {
                std::size_t len = GbkCharLength(needle, i);
                same = GbkCharLength(hay, pos + i) == len &&
                       (len == 2 ? hay.substr(pos + i, 2) == needle.substr(i, 2)
                                 : (fold ? up(hay[pos + i]) == up(needle[i]) : hay[pos + i] == needle[i]));
                i += len;
            }
            if (same) return pos;
        }
        return std::string_view::npos;
    };
    const std::string pieces[] = {"a", "B", "b", "\\", "1", "\"", "\xFF", "\x81\x41", "\xD5\x61", "\xB2\x5C", "\xC4\xE3", "\x81"};
    // A fixed seed makes every run produce the same inputs.
    std::srand(7);
    auto text = [&](int most) {
        std::string out;
        for (int n = std::rand() % (most + 1); n > 0; --n) out += pieces[std::rand() % std::size(pieces)];
        return out;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string hay = text(12), needle = text(3);
        // from can be as large as size+1, so starting past the end is covered as well.
        const std::size_t from = std::rand() % (hay.size() + 2);
        ASSERT_EQ(FindNoCase(hay, needle, from), reference(hay, needle, from, true)) << round;
        ASSERT_EQ(FindExact(hay, needle, from), reference(hay, needle, from, false)) << round;
    }
}

TEST(FindExactAndEquals, Table) {
    // FindExact does not fold case.
    EXPECT_EQ(FindExact("aBc", "b"), std::string::npos);
    EXPECT_EQ(FindExact("aBc", "B"), 1u);
    EXPECT_EQ(FindExact("說f", "f"), 2u);
    EXPECT_TRUE(EqualsNoCase("Gundam 岚汐", "gUNDAM 岚汐"));
    // The literal is split in two so that \xD5 is not read together with F as one longer hex
    // escape. Folding must never turn 說's trail byte f into F.
    EXPECT_FALSE(EqualsNoCase("說", "\xD5" "F"));
    EXPECT_FALSE(EqualsNoCase("ab", "abc"));
    EXPECT_EQ(GbkCharLength("說", 0), 2u);
    // Asked at a trail byte, GbkCharLength returns 1 without looking back.
    EXPECT_EQ(GbkCharLength("說", 1), 1u);
    // A lead byte at the end has no trail byte, so it counts as one byte.
    EXPECT_EQ(GbkCharLength("\xD5", 0), 1u);
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim("  "), "");
}

// Each control byte, tab included, becomes '?'. Text over the bound is cut and given "...", never
// in the middle of a character.
TEST(OneLineText, ControlsReplacedAndCutOnACharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"as it is", "1.4 正式版", 64, "1.4 正式版"},
        {"every control character",
         "a\r\n\t\x1b[2J\x7f\x01"
         "b",
         64, "a????[2J??b"},
        {"after a double-byte character", "說\n說", 64, "說?說"},
        {"exactly the bound", "12345", 5, "12345"},
        {"one over the bound", "123456", 5, "12..."},
        {"never half a character", "岚汐岚汐", 6, "岚..."},
        {"a bound below the marker", "abcdef", 2, ".."},
    };
    // For 岚汐岚汐 with a bound of 6, only 3 bytes fit before "..."; 岚 takes 2 and 汐 would reach 4, so
    // the result is 岚... at 5 bytes. A bound of 2 leaves room only for the dots.
    for (const Case& c : cases) {
        std::string got = OneLineText(c.text, c.max);
        EXPECT_EQ(got, c.expected) << c.name;
        // Whatever is cut, the result never exceeds max in bytes.
        EXPECT_LE(got.size(), c.max) << c.name;
    }
}

TEST(ConvertRadix, Table) {
    struct Case {
        std::string text;
        int from, to;
        std::string expected;
    };
    const Case cases[] = {
        {"00FF", 16, 10, "255"},
        {"ff", 16, 10, "255"},
        {"ＦＦ", 16, 10, "255"},  // full-width digits are narrowed first
        {"0", 16, 10, "0"},
        {"", 16, 10, "0"},
        {"ff", 16, 16, "FF"},
        {"255", 10, 2, "11111111"},
        {"Z", 36, 10, "35"},
        {"4E2D", 16, 10, "20013"},
        // 2^100, beyond any machine integer.
        {"10000000000000000000000000", 16, 10, "1267650600228229401496703205376"},
        {"1267650600228229401496703205376", 10, 16, "10000000000000000000000000"},
        {"G", 16, 10, "参数错误-G不是一个有效的十六进制数！"},
        {"1a2", 2, 10, "参数错误-1A2不是一个有效的二进制数！"},
        {"中", 36, 10, "参数错误-中不是一个有效的三十六进制数！"},
        {"12", 10, 1, "参数错误-进制只能在2-36之间"},
        {"12", 1, 10, "参数错误-进制只能在2-36之间"},
        {"12", 10, 37, "参数错误-进制只能在2-36之间"},
    };
    // Output digits are uppercase, empty input reads as 0, and the 2^100 rows show the conversion
    // is not limited to machine integers. Invalid digits or bases come back as message text in the
    // result.
    for (const auto& c : cases)
        EXPECT_EQ(ConvertRadix(c.text, c.from, c.to), c.expected) << c.text << " " << c.from << "->" << c.to;
}

TEST(HexEscapedNumber, Table) {
    const std::string zero = "\\x00";
    // Each number is written as eight \xNN bytes, high byte first: 10001 is 0x2711, so it ends
    // \x27\x11.
    EXPECT_EQ(HexEscapedNumber("10001"), zero + zero + zero + zero + zero + zero + "\\x27\\x11");
    EXPECT_EQ(HexEscapedNumber("123456"), zero + zero + zero + zero + zero + "\\x01\\xE2\\x40");
    EXPECT_EQ(HexEscapedNumber("4294967295"), zero + zero + zero + zero + "\\xFF\\xFF\\xFF\\xFF");
    // The value is held in 32 bits, so 2^32 wraps to zero, and the four leading bytes are zero in
    // every case.
    EXPECT_EQ(HexEscapedNumber("4294967296"), zero + zero + zero + zero + zero + zero + zero + zero);  // wraps
    // Eight escapes of four characters each make 32.
    EXPECT_EQ(HexEscapedNumber("123456").size(), 32u);
}

TEST(RandomDigits, LengthDigitsAndLeadingZero) {
    bool sawLeadingZero = false;
    for (int i = 0; i < 300; ++i) {
        std::string digits = RandomDigits(16);
        ASSERT_EQ(digits.size(), 16u);
        ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
        sawLeadingZero |= digits[0] == '0';
    }
    // With 300 draws, the chance of never seeing a leading zero is 0.9^300, about 2e-14, so a
    // failure means the first digit is kept from being 0.
    EXPECT_TRUE(sawLeadingZero);
    EXPECT_EQ(RandomDigits(0), "");
}

TEST(MillisecondStamp, CountsFromEightOClockLocalTime) {
    struct Zone {
        const char* tz;
        long long offsetSeconds;  // the stamp's origin relative to the Unix epoch
    };
    const char* saved = std::getenv("TZ");
    std::string savedTz = saved ? saved : "";
    // The stamp's origin is 08:00 local wall-clock time on the epoch day. In UTC0 that is 8 hours
    // after the epoch; in EST5 (UTC−5) local 08:00 is 13:00 UTC, so 13 hours.
    for (const Zone& zone : {Zone{"CST-8", 0}, Zone{"UTC0", 8 * 3600}, Zone{"EST5", 13 * 3600}}) {
        // POSIX TZ offsets have the opposite sign, so CST-8 is eight hours east of UTC, and tzset
        // is needed for the change to take effect.
        setenv("TZ", zone.tz, 1);
        tzset();
        long long stamp = std::stoll(MillisecondStamp());
        long long expected = (static_cast<long long>(std::time(nullptr)) - zone.offsetSeconds) * 1000;
        // The 3-second tolerance covers the clock moving between the two reads.
        EXPECT_LE(std::llabs(stamp - expected), 3000) << zone.tz;
    }
    // Restores the caller's TZ, or removes it if it was unset, so later tests see the original
    // zone.
    if (saved) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(CharacterSets, Conversions) {
    // A u8 literal always holds UTF-8, while the plain literals in this file are the GBK text the
    // conversions must produce.
    const char* utf8 = reinterpret_cast<const char*>(u8"岚汐：说话");
    EXPECT_EQ(Utf8ToGbk(utf8), "岚汐：说话");
    EXPECT_EQ(GbkToUtf8("岚汐：说话"), utf8);
    EXPECT_EQ(Utf8ToGbk("abc"), "abc");
    EXPECT_EQ(Utf8ToGbk(""), "");
    // A character GBK lacks and a malformed byte are each replaced once; the rest survives.
    EXPECT_EQ(Utf8ToGbk(reinterpret_cast<const char*>(u8"a😀b")), "a?b");
    EXPECT_EQ(Utf8ToGbk("a\xFF" "b"), "a?b");
    // A UTF-8 sequence cut off at the end gives a single '?'.
    EXPECT_EQ(Utf8ToGbk("a\xE5\xB2"), "a?");  // truncated at the end
    // Big5 說話 becomes GBK 说话.
    EXPECT_EQ(TraditionalToSimplified("\xBB\xA1\xB8\xDC" "ok"), "说话ok");
    EXPECT_EQ(TraditionalToSimplified(""), "");
}

// The conversion of answers against iconv over the whole text, on random mixtures of
// ASCII, Chinese, characters GBK lacks, stray and cut-off bytes.
TEST(CharacterSets, Utf8ToGbkSameAsWholeTextConversion) {
    // The reference converts the whole text with iconv. When the buffer fills (E2BIG), it keeps
    // the output and continues. A refused or malformed sequence becomes '?' and is skipped, and an
    // incomplete sequence at the end becomes '?' and stops the loop.
    auto whole = [](std::string_view input) {
        iconv_t cd = iconv_open("GBK", "UTF-8");
        std::string out;
        std::size_t pos = 0;
        while (pos < input.size()) {
            char buffer[256];
            char* in = const_cast<char*>(input.data() + pos);
            std::size_t inLeft = input.size() - pos, outLeft = sizeof buffer;
            char* outPtr = buffer;
            std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
            // errno is saved at once, because the append that follows could change it.
            int error = errno;
            out.append(buffer, outPtr - buffer);
            // The next position comes from how much input iconv left unread.
            pos = input.size() - inLeft;
            if (rc != static_cast<std::size_t>(-1)) break;
            if (error == E2BIG) continue;
            out.push_back('?');
            if (error == EINVAL) break;
            // The refused character: its lead byte and the continuation bytes that follow.
            auto c = static_cast<unsigned char>(input[pos]);
            // The sequence length follows the UTF-8 lead-byte patterns of 1 to 4 bytes. A stray
            // continuation byte or an invalid lead such as 0xFF counts as 1.
            std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
            bool complete = pos + len <= input.size();
            for (std::size_t i = 1; complete && i < len; ++i)
                complete = (static_cast<unsigned char>(input[pos + i]) & 0xC0) == 0x80;
            // A sequence with missing continuation bytes skips only its lead byte, so the bytes
            // after it are tried again.
            pos += complete ? len : 1;
            // Resets the converter's shift state after the skip.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
        iconv_close(cd);
        return out;
    };
    const std::string pieces[] = {"a", " ", "\"", reinterpret_cast<const char*>(u8"岚"), reinterpret_cast<const char*>(u8"说话"),
                                  reinterpret_cast<const char*>(u8"😀"), "\xE5\xB2", "\xFF", "\x80", "\xC3"};
    std::srand(11);
    for (int round = 0; round < 5000; ++round) {
        std::string input;
        // Each input joins 0 to 9 pieces.
        for (int n = std::rand() % 10; n > 0; --n) input += pieces[std::rand() % std::size(pieces)];
        ASSERT_EQ(Utf8ToGbk(input), whole(input)) << round;
    }
}

TEST(RemoveBlankLines, Table) {
    // Empty and whitespace-only lines are dropped, the rest are joined with \r\n, and no trailing
    // break remains.
    EXPECT_EQ(RemoveBlankLines("\r\na\r\n\r\n  \r\nb\r\n"), "a\r\nb");
    EXPECT_EQ(RemoveBlankLines("a\r\nb"), "a\r\nb");
    // One line break comes off each end, only once.
    EXPECT_EQ(RemoveBlankLines("\r\n\r\na\r\n\r\n"), "\r\na\r\n");
    EXPECT_EQ(RemoveBlankLines("a\r\n \t\r\n\r\nb\r\n\r\nc"), "a\r\nb\r\nc");
    EXPECT_EQ(RemoveBlankLines(""), "");
}

TEST(SpecialFolder, XdgMapping) {
    namespace fs = std::filesystem;
    // The process id in the name keeps concurrent runs in separate folders.
    fs::path root = fs::temp_directory_path() / ("lanxi-folders-" + std::to_string(getpid()));
    fs::create_directories(root / "config");
    {
        std::ofstream dirs(root / "config" / "user-dirs.dirs");
        // The file is UTF-8 on disk; the folder comes back as GBK text.
        dirs << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/"
             << reinterpret_cast<const char*>(u8"桌面") << "\"\n";
    }
    std::string home = root.string();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    // TMPDIR decides folder 11.
    setenv("TMPDIR", "/var/tmp", 1);

    // Folders 0 and 3 both come from the desktop entry, with $HOME expanded. Folder 1 has no entry
    // in the file and falls back to $HOME/Documents.
    EXPECT_EQ(SpecialFolder(0), home + "/桌面/");
    EXPECT_EQ(SpecialFolder(3), home + "/桌面/");
    EXPECT_EQ(SpecialFolder(1), home + "/Documents/");
    EXPECT_EQ(SpecialFolder(4), home + "/.local/share/fonts/");
    EXPECT_EQ(SpecialFolder(5), home + "/.local/share/applications/");
    EXPECT_EQ(SpecialFolder(6), home + "/.local/share/applications/");
    EXPECT_EQ(SpecialFolder(7), home + "/.config/autostart/");
    // With XDG_DATA_HOME unset, the data folder defaults to $HOME/.local/share.
    EXPECT_EQ(SpecialFolder(8), home + "/.local/share/");
    EXPECT_EQ(SpecialFolder(10), "/usr/lib/");
    EXPECT_EQ(SpecialFolder(11), "/var/tmp/");
    EXPECT_EQ(SpecialFolder(12), home + "/.cache/");
    // Numbers with no mapping, including negative ones, give empty text.
    for (int none : {2, 9, 13, -1}) EXPECT_EQ(SpecialFolder(none), "") << none;
    setenv("XDG_DATA_HOME", "/data", 1);
    setenv("XDG_CACHE_HOME", "/cache/", 1);
    EXPECT_EQ(SpecialFolder(8), "/data/");
    // A trailing slash is added when missing and not doubled when already present.
    EXPECT_EQ(SpecialFolder(12), "/cache/");
    fs::remove_all(root);
}

}  // namespace
}  // namespace lanxi
