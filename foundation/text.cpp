#include "foundation/text.h"

#include <atomic>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include <cerrno>
#include <iconv.h>
#include <opencc/opencc.h>
#include <pwd.h>
#include <unistd.h>

#include "foundation/files.h"
#include "foundation/gbk_check.h"
#include "foundation/on_demand_library.h"
#include "foundation/regex.h"

namespace lanxi {

namespace {

bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsGbkTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares needle with haystack at a character boundary `pos`, character by character,
// so that a needle character never lines up with half of a haystack character.
bool MatchesAt(std::string_view haystack, std::size_t pos, std::string_view needle, bool foldCase) {
    std::size_t i = 0;
    while (i < needle.size()) {
        std::size_t len = GbkCharLength(needle, i);
        if (pos + i + len > haystack.size()) return false;
        if (GbkCharLength(haystack, pos + i) != len) return false;
        if (len == 1) {
            char a = haystack[pos + i], b = needle[i];
            if (foldCase ? FoldAscii(a) != FoldAscii(b) : a != b) return false;
        } else if (haystack.compare(pos + i, len, needle, i, len) != 0) {
            return false;
        }
        i += len;
    }
    return true;
}

// A byte that can neither begin nor end a double-byte character (ASCII below '@', DEL, 0xFF)
// always stands alone: the position after it is a character boundary.
bool StandsAlone(unsigned char c) { return c < 0x40 || c == 0x7F || c == 0xFF; }

// The first character boundary at or after `target`, walking on from the boundary `pos`. The
// walk starts after the last lone byte before `target`, so it seldom covers more than a word.
std::size_t WalkTo(std::string_view text, std::size_t pos, std::size_t target) {
    for (std::size_t k = target; k > pos; --k)
        if (StandsAlone(static_cast<unsigned char>(text[k - 1]))) {
            pos = k;
            break;
        }
    while (pos < target) pos += GbkCharLength(text, pos);
    return pos;
}

// `boundary` (at most `from`) is a character boundary the caller already knows; character
// boundaries are only known by walking on from one.
std::size_t FindGbk(std::string_view haystack, std::string_view needle, std::size_t from, bool foldCase,
                    std::size_t boundary = 0) {
    if (from > haystack.size()) return std::string_view::npos;
    std::size_t pos = WalkTo(haystack, boundary, from);
    if (needle.empty()) return pos <= haystack.size() ? pos : std::string_view::npos;
    // Jump from one byte that could begin a match to the next (memchr-fast), then keep only
    // those on a character boundary: every answer and header is searched this way.
    const char first = needle[0];
    char firstBytes[3] = {first, first, '\0'};
    if (foldCase && first >= 'a' && first <= 'z') firstBytes[1] = static_cast<char>(first - 'a' + 'A');
    if (foldCase && first >= 'A' && first <= 'Z') firstBytes[1] = static_cast<char>(first - 'A' + 'a');
    const std::string_view starts(firstBytes, firstBytes[1] == first ? 1 : 2);
    // A needle of single-byte characters lines up with single-byte characters only, so at a
    // boundary its bytes can be compared directly.
    const bool singleBytes = std::all_of(needle.begin(), needle.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    while (pos + needle.size() <= haystack.size()) {
        std::size_t candidate = starts.size() == 1 ? haystack.find(first, pos) : haystack.find_first_of(starts, pos);
        if (candidate == std::string_view::npos || candidate + needle.size() > haystack.size())
            return std::string_view::npos;
        // A lone byte is never the second half of a character.
        pos = StandsAlone(static_cast<unsigned char>(first)) ? candidate : WalkTo(haystack, pos, candidate);
        if (pos != candidate) continue;  // the byte was the second half of a character
        if (singleBytes ? std::equal(needle.begin(), needle.end(), haystack.begin() + pos,
                                     [foldCase](char n, char h) { return foldCase ? FoldAscii(n) == FoldAscii(h) : n == h; })
                        : MatchesAt(haystack, pos, needle, foldCase))
            return pos;
        pos += GbkCharLength(haystack, pos);
    }
    return std::string_view::npos;
}

std::string Between(std::string_view text, std::string_view left, std::string_view right, bool foldCase) {
    std::size_t start = FindGbk(text, left, 0, foldCase);
    if (start == std::string_view::npos) return {};
    const std::size_t matched = start;  // a match begins on a boundary
    start += left.size();
    std::size_t end = FindGbk(text, right, start, foldCase, matched);
    if (end == std::string_view::npos) return {};
    return std::string(text.substr(start, end - start));
}

}  // namespace

std::mt19937_64& RandomSource() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

namespace {

// --- iconv ---------------------------------------------------------------------------

struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// Byte length of the input character that iconv refused, so that it is replaced whole.
using CharLengthFn = std::size_t (*)(std::string_view, std::size_t);

std::size_t Utf8CharLength(std::string_view text, std::size_t pos) {
    auto c = static_cast<unsigned char>(text[pos]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (pos + len > text.size()) return 1;
    for (std::size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
    return len;
}

std::size_t DoubleByteCharLength(std::string_view text, std::size_t pos) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x81 && c <= 0xFE && pos + 1 < text.size()) return 2;
    return 1;
}

// Converts between code pages; a character the target lacks, or a malformed input byte,
// becomes "?" and the conversion carries on.
// One conversion descriptor per thread and pair of code pages, kept for the thread's life:
// opening one costs more than converting a message. Returned in its initial state.
iconv_t CachedIconv(const char* to, const char* from) {
    struct Entry {
        std::string to, from;
        IconvHandle cd;
    };
    thread_local std::vector<Entry> cache;
    for (Entry& entry : cache) {
        if (entry.to == to && entry.from == from) {
            iconv(entry.cd.get(), nullptr, nullptr, nullptr, nullptr);
            return entry.cd.get();
        }
    }
    iconv_t cd = iconv_open(to, from);
    if (cd != reinterpret_cast<iconv_t>(-1)) cache.push_back({to, from, IconvHandle(cd)});
    return cd;
}

// Converts `input` onto the end of `out`. `moreFollows`: the caller's text goes on with ASCII
// after it, so a character cut off at the end is malformed, not cut off by the end of the text.
void ConvertRun(std::string_view input, iconv_t cd, CharLengthFn charLength, bool moreFollows, std::string& out) {
    char buffer[4096];
    std::size_t pos = 0;
    while (pos < input.size()) {
        char* in = const_cast<char*>(input.data() + pos);
        std::size_t inLeft = input.size() - pos;
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        int error = errno;
        out.append(buffer, outPtr - buffer);
        pos = input.size() - inLeft;
        if (rc != static_cast<std::size_t>(-1)) break;
        if (error == E2BIG) continue;
        out.push_back('?');
        if (error == EINVAL && !moreFollows) break;  // a character cut off by the end of the input
        // EILSEQ: replace the refused character and go on after it.
        pos += charLength(input, pos);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

std::string Convert(std::string_view input, const char* to, const char* from, CharLengthFn charLength) {
    iconv_t cd = CachedIconv(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(input);
    std::string out;
    out.reserve(input.size() * 3 / 2 + 16);
    ConvertRun(input, cd, charLength, false, out);
    return out;
}

// --- Chinese numerals for the radix error text ------------------------------------------

std::string ChineseNumber(int n) {
    static const char* const digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    if (n < 10) return digits[n];
    std::string out;
    if (n / 10 > 1) out += digits[n / 10];
    out += "十";
    if (n % 10) out += digits[n % 10];
    return out;
}

// Full-width forms (GBK row A3) and the ideographic space (A1A1) to their ASCII forms,
// then ASCII letters to upper case.
std::string NarrowUpper(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = GbkCharLength(text, i);
        auto lead = static_cast<unsigned char>(text[i]);
        if (len == 2) {
            auto trail = static_cast<unsigned char>(text[i + 1]);
            if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE && trail != 0xA4 && trail != 0xFE)
                out.push_back(FoldAscii(static_cast<char>(trail - 0xA1 + 0x21)));
            else if (lead == 0xA1 && trail == 0xA1)
                out.push_back(' ');
            else
                out.append(text.substr(i, 2));
        } else {
            out.push_back(FoldAscii(text[i]));
        }
        i += len;
    }
    return out;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string WithSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return path;
}

// A folder of ~/.config/user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop"), else the default.
std::string UserDir(const std::string& home, const char* key, const char* fallback) {
    std::string configHome;
    if (const char* env = std::getenv("XDG_CONFIG_HOME"); env && *env) configHome = env;
    else configHome = home + "/.config";
    std::string bytes;
    (void)ReadDiskFile(configHome + "/user-dirs.dirs", bytes, 1 << 20);
    std::istringstream file(bytes);
    std::string line;
    std::string prefix = std::string(key) + "=";
    while (std::getline(file, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value.front() == '/') return value;
    }
    return home + "/" + fallback;
}

std::string EnvFolder(const char* name, const std::string& fallback) {
    if (const char* env = std::getenv(name); env && *env) return env;
    return fallback;
}

}  // namespace

// --- cutting ---------------------------------------------------------------------------

std::string TextBetween(std::string_view text, std::string_view left, std::string_view right) {
    return Between(text, left, right, true);
}

std::string TextBetweenEx(std::string_view text, std::string_view left, std::string_view right,
                          bool caseSensitive) {
    std::string l = ReplaceText(left, "#引号", "\"", false), r = ReplaceText(right, "#引号", "\"", false);
    return Between(text, l, r, !caseSensitive);
}

std::string TextAfter(std::string_view text, std::string_view marker) {
    std::size_t hit = FindNoCase(text, marker);
    if (hit == std::string_view::npos) return {};
    return std::string(text.substr(hit + marker.size()));
}

namespace {
// "\"key\":" plus `tail`, built by appending into one buffer.
std::string KeyMarker(std::string_view key, std::string_view tail) {
    std::string marker;
    marker.reserve(key.size() + 3 + tail.size());
    marker.push_back('"');
    marker.append(key);
    marker.append("\":", 2);
    marker.append(tail);
    return marker;
}
}  // namespace

std::string JsonTextField(std::string_view text, std::string_view key) {
    return TextBetween(text, KeyMarker(key, "\""), "\"");
}

std::string JsonNumberField(std::string_view text, std::string_view key) {
    return TextBetween(text, KeyMarker(key, {}), ",");
}

// --- searching -------------------------------------------------------------------------

std::size_t GbkCharLength(std::string_view text, std::size_t pos) {
    if (pos + 1 < text.size() && IsGbkLead(static_cast<unsigned char>(text[pos])) &&
        IsGbkTrail(static_cast<unsigned char>(text[pos + 1])))
        return 2;
    return 1;
}

std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from) {
    return FindGbk(haystack, needle, from, true);
}

bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
    return FindNoCase(haystack, needle) != std::string_view::npos;
}

std::size_t FindExact(std::string_view haystack, std::string_view needle, std::size_t from) {
    return FindGbk(haystack, needle, from, false);
}

std::string ReplaceText(std::string_view text, std::string_view from, std::string_view to, bool foldCase) {
    if (from.empty()) return std::string(text);
    // One walk over the character boundaries: a hit ends on a boundary, so the walk goes on
    // from there instead of from the start.
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0, copied = 0;
    while (pos + from.size() <= text.size()) {
        if (MatchesAt(text, pos, from, foldCase)) {
            out.append(text.substr(copied, pos - copied)).append(to);
            pos += from.size();
            copied = pos;
        } else {
            pos += GbkCharLength(text, pos);
        }
    }
    out.append(text.substr(copied));
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && MatchesAt(a, 0, b, true);
}

std::string Trim(std::string_view text) {
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// --- value makers ----------------------------------------------------------------------

std::string RandomDigits(int count) {
    std::string out;
    if (count <= 0) return out;
    std::uniform_int_distribution<int> digit(0, 9);
    out.reserve(count);
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>('0' + digit(RandomSource())));
    return out;
}

std::string MillisecondStamp() {
    // Seconds counted from 1970-01-01 08:00:00 local time: the Unix time in the UTC+8 zone.
    // mktime reads the zone file on every call, and every request carries a stamp: the origin
    // is worked out again when TZ changes and once a minute, which follows a new system zone.
    static std::mutex mutex;
    static std::string zone;
    static long long origin = 0, found = -1;  // found: when origin was worked out
    const long long now = static_cast<long long>(std::time(nullptr));
    const char* tz = std::getenv("TZ");
    long long seconds;
    {
        std::lock_guard lock(mutex);
        if (found < 0 || now - found >= 60 || now < found || zone != (tz ? tz : "\n")) {
            std::tm local{};
            local.tm_year = 70;
            local.tm_mday = 1;
            local.tm_hour = 8;
            local.tm_isdst = -1;
            origin = static_cast<long long>(std::mktime(&local));
            found = now;
            zone = tz ? tz : "\n";  // "\n": no TZ at all, which no zone name is
        }
        seconds = now - origin;
    }
    std::uniform_int_distribution<int> millis(0, 999);
    return std::to_string(seconds * 1000 + millis(RandomSource()));
}

std::string HexEscapedNumber(std::string_view accountNumber) {
    std::string text = Trim(accountNumber);
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10u + static_cast<std::uint32_t>(c - '0');  // wraps like the 32-bit original
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(value));
    std::string out;
    for (int i = 0; i < 16; i += 2) out += std::string("\\x") + hex[i] + hex[i + 1];
    return out;
}

std::string ConvertRadix(std::string_view text, int fromBase, int toBase) {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (fromBase < 2 || fromBase > 36 || toBase < 2 || toBase > 36) return "参数错误-进制只能在2-36之间";
    std::string normal = NarrowUpper(text);
    std::vector<int> digits;
    digits.reserve(normal.size());
    for (char c : normal) {
        const char* hit = std::find(alphabet, alphabet + fromBase, c);
        if (hit == alphabet + fromBase)
            return "参数错误-" + normal + "不是一个有效的" + ChineseNumber(fromBase) + "进制数！";
        digits.push_back(static_cast<int>(hit - alphabet));
    }
    if (fromBase == toBase) return normal;
    // Schoolbook long division of the whole digit string, exact for any length.
    std::string out;
    while (true) {
        auto first = std::find_if(digits.begin(), digits.end(), [](int d) { return d != 0; });
        digits.erase(digits.begin(), first);
        if (digits.empty()) break;
        int remainder = 0;
        for (int& d : digits) {
            int current = remainder * fromBase + d;
            d = current / toBase;
            remainder = current % toBase;
        }
        out.push_back(alphabet[remainder]);
    }
    if (out.empty()) return "0";
    std::reverse(out.begin(), out.end());
    return out;
}

// --- character sets --------------------------------------------------------------------

std::string Utf8ToGbk(std::string_view utf8) {
    // ASCII bytes are the same characters in both and never part of a longer UTF-8 sequence;
    // they are most of every answer, so only the runs between them go through iconv.
    iconv_t cd = CachedIconv("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    auto ascii = [&](std::size_t at) { return static_cast<unsigned char>(utf8[at]) < 0x80; };
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t end = pos;
        while (end < utf8.size() && ascii(end)) ++end;
        out.append(utf8.substr(pos, end - pos));
        if (end == utf8.size()) break;
        pos = end;
        while (end < utf8.size() && !ascii(end)) ++end;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        ConvertRun(utf8.substr(pos, end - pos), cd, Utf8CharLength, end < utf8.size(), out);
        pos = end;
    }
    return out;
}

std::string GbkToUtf8(std::string_view gbk) { return Convert(gbk, "UTF-8", "GBK", DoubleByteCharLength); }

std::string TraditionalToSimplified(std::string_view big5) {
    std::string utf8 = Convert(big5, "UTF-8", "BIG5", DoubleByteCharLength);
    // OpenCC works on UTF-8; one converter serves the process, loaded (library included) on
    // first use.
    struct OpenCc {
        OnDemandLibrary library{{"libopencc.so.1.1"}};
        decltype(&opencc_open) open = library.Get<decltype(&opencc_open)>("opencc_open");
        decltype(&opencc_convert_utf8) convert = library.Get<decltype(&opencc_convert_utf8)>("opencc_convert_utf8");
        decltype(&opencc_convert_utf8_free) release =
            library.Get<decltype(&opencc_convert_utf8_free)>("opencc_convert_utf8_free");
        opencc_t converter = open && convert && release ? open("t2s.json") : reinterpret_cast<opencc_t>(-1);
    };
    static std::mutex mutex;
    static OpenCc* opencc = new OpenCc;  // kept to the end of the process, like its library
    if (opencc->converter != reinterpret_cast<opencc_t>(-1) && !utf8.empty()) {
        std::lock_guard lock(mutex);
        if (char* simplified = opencc->convert(opencc->converter, utf8.data(), utf8.size())) {
            utf8 = simplified;
            opencc->release(simplified);
        }
    }
    return Utf8ToGbk(utf8);
}

std::string RemoveBlankLines(std::string_view text) {
    std::string_view rest = text;
    if (rest.substr(0, 2) == "\r\n") rest.remove_prefix(2);
    if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "\r\n") rest.remove_suffix(2);
    RegexMatcher matcher;
    matcher.Create("\\n\\s*\\r", std::string(rest));
    return matcher.Replace("");
}

// --- platform --------------------------------------------------------------------------

std::string SpecialFolder(int kind) {
    std::string home = HomeFolder();
    std::string path;
    switch (kind) {
    case 0:
    case 3: path = home.empty() ? "" : UserDir(home, "XDG_DESKTOP_DIR", "Desktop"); break;
    case 1: path = home.empty() ? "" : UserDir(home, "XDG_DOCUMENTS_DIR", "Documents"); break;
    case 4: path = home.empty() ? "" : home + "/.local/share/fonts"; break;
    case 5:
    case 6: path = home.empty() ? "" : home + "/.local/share/applications"; break;
    case 7: path = home.empty() ? "" : home + "/.config/autostart"; break;
    case 8: path = EnvFolder("XDG_DATA_HOME", home.empty() ? "" : home + "/.local/share"); break;
    case 10: path = "/usr/lib"; break;
    case 11: path = EnvFolder("TMPDIR", "/tmp"); break;
    case 12: path = EnvFolder("XDG_CACHE_HOME", home.empty() ? "" : home + "/.cache"); break;
    default: return {};  // 2 (favourites) and 9 (the windows folder) have no counterpart
    }
    if (path.empty()) return {};
    // Paths on disk are UTF-8; the robot's texts are GBK.
    return Utf8ToGbk(WithSlash(path));
}

namespace {


// One UTF-16 code unit in GBK: "" when GBK has no such character (or for a lone surrogate).
std::string CodeUnitToGbk(unsigned unit) {
    if (unit < 0x80) return std::string(1, static_cast<char>(unit));
    if (unit >= 0xD800 && unit <= 0xDFFF) return {};
    thread_local std::unique_ptr<void, IconvCloser> converter{[] {
        iconv_t handle = iconv_open("GBK", "UTF-16LE");
        return handle == reinterpret_cast<iconv_t>(-1) ? nullptr : static_cast<void*>(handle);
    }()};
    if (!converter) return {};
    auto* handle = static_cast<iconv_t>(converter.get());
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    char out[8];
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = sizeof in, outLeft = sizeof out;
    if (iconv(handle, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return {};
    return std::string(out, outPtr);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string DecodeUnicodeEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t hit = text.find("\\u", pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        unsigned unit = 0;
        bool valid = hit + 6 <= text.size();
        for (std::size_t i = hit + 2; valid && i < hit + 6; ++i) {
            int digit = HexValue(text[i]);
            if (digit < 0) valid = false;
            else unit = unit * 16 + static_cast<unsigned>(digit);
        }
        if (valid) {
            out += CodeUnitToGbk(unit);
            pos = hit + 6;
        } else {
            out += "\\u";
            pos = hit + 2;
        }
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

std::string OneLineText(std::string_view text, std::size_t maxBytes) {
    constexpr std::string_view kCut = "...";
    const bool cut = text.size() > maxBytes;
    const std::size_t room = cut ? (maxBytes > kCut.size() ? maxBytes - kCut.size() : 0) : text.size();
    std::string out;
    out.reserve(room + kCut.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = GbkCharLength(text, pos);
        if (pos + length > room) break;
        auto c = static_cast<unsigned char>(text[pos]);
        if (length == 1 && (c < 0x20 || c == 0x7F)) out += '?';
        else out.append(text.substr(pos, length));
        pos += length;
    }
    if (cut) out.append(kCut.substr(0, std::min(kCut.size(), maxBytes - out.size())));
    return out;
}

}  // namespace lanxi
