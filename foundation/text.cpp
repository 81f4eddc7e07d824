#include "foundation/text.h"

#include <algorithm>
#include <string>

#include "foundation/gbk_check.h"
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

std::string RemoveBlankLines(std::string_view text) {
    std::string_view rest = text;
    if (rest.substr(0, 2) == "\r\n") rest.remove_prefix(2);
    if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "\r\n") rest.remove_suffix(2);
    RegexMatcher matcher;
    matcher.Create("\\n\\s*\\r", std::string(rest));
    return matcher.Replace("");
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

bool IsDecimalDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string PictureMimeType(std::string_view bytes) {
    auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
    };
    if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (starts("BM") && bytes.size() >= 26) return "image/bmp";
    if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
    return {};
}

}  // namespace lanxi
