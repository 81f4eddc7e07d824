#pragma once
// A property a fuzz target checks besides memory safety: a broken one ends the run as a crash,
// so libFuzzer keeps the input that broke it. The helpers below are the targets' own plain
// searches, written apart from the parsers they check.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_EXPECT(condition)                                                              \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition);   \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

inline std::string_view FuzzText(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `marker` stands at `pos`, ASCII letters of either case.
inline bool MarkerAt(std::string_view text, std::size_t pos, std::string_view marker) {
    if (pos > text.size() || text.size() - pos < marker.size()) return false;
    for (std::size_t i = 0; i < marker.size(); ++i)
        if (FoldAscii(text[pos + i]) != FoldAscii(marker[i])) return false;
    return true;
}

// The end of the first place at or after `from` where `left` (either case), then `value`
// (exactly), then `right` (either case; empty: anything, or "" at the very end when `atEnd`)
// stand one after the other; npos when there is none.
inline std::size_t FindField(std::string_view text, std::size_t from, std::string_view left, std::string_view value,
                             std::string_view right, bool atEnd = false) {
    for (std::size_t pos = from; pos + left.size() + value.size() <= text.size(); ++pos) {
        if (!MarkerAt(text, pos, left)) continue;
        std::size_t at = pos + left.size();
        if (text.substr(at, value.size()) != value) continue;
        std::size_t after = at + value.size();
        if (MarkerAt(text, after, right) || (atEnd && after == text.size())) return after + right.size();
    }
    return std::string_view::npos;
}

inline bool HasField(std::string_view text, std::string_view left, std::string_view value, std::string_view right,
                     bool atEnd = false) {
    return FindField(text, 0, left, value, right, atEnd) != std::string_view::npos;
}
