#pragma once
// Cutting and searching GBK text, shared by every part of the robot. Text is GBK bytes in
// std::string; positions are byte offsets. Cutting never fails: a missing marker gives "".

#include <cstddef>
#include <string>
#include <string_view>

namespace lanxi {

// --- cutting -------------------------------------------------------------------------

// Text between the first `left` and the first `right` after it; case-insensitive.
std::string TextBetween(std::string_view text, std::string_view left, std::string_view right);
// As TextBetween; "#引号" in a marker stands for a double quote.
std::string TextBetweenEx(std::string_view text, std::string_view left, std::string_view right,
                          bool caseSensitive = false);
// Everything after the first `marker`; case-insensitive.
std::string TextAfter(std::string_view text, std::string_view marker);
// True for a non-empty run of ASCII digits only (a number as the service and the user write it).
bool IsDecimalDigits(std::string_view text);
// The raw value of a JSON string member ("key":"value"), not unescaped.
std::string JsonTextField(std::string_view text, std::string_view key);
// The text after "key": up to the next comma anywhere later.
std::string JsonNumberField(std::string_view text, std::string_view key);

// --- GBK-aware searching ----------------------------------------------------------------
// Every containment test of the robot (blacklist, keywords, commands, plugin triggers,
// group rules) goes through these: single-byte letters fold case, double-byte characters
// compare exactly, and a match starts only at a character boundary.

// Byte offset of the first match of `needle` in `haystack` at or after `from`, or npos.
std::size_t FindNoCase(std::string_view haystack, std::string_view needle, std::size_t from = 0);
bool ContainsNoCase(std::string_view haystack, std::string_view needle);
// Case-sensitive search that still never starts inside a double-byte character.
std::size_t FindExact(std::string_view haystack, std::string_view needle, std::size_t from = 0);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Every `from` starting on a character boundary replaced by `to`, left to right, in one pass.
std::string ReplaceText(std::string_view text, std::string_view from, std::string_view to, bool foldCase);
// Byte length of the GBK character starting at text[pos] (1 or 2).
std::size_t GbkCharLength(std::string_view text, std::size_t pos);
std::string Trim(std::string_view text);  // spaces, tabs, CR and LF at both ends
// Outside text (a web page's, a server's) made fit to show on one line: every control
// character (C0, TAB and DEL) becomes "?", so it can neither break the line, line up as
// columns nor drive a terminal, and text longer than `maxBytes` is cut on a character
// boundary with "..." marking the cut (the result is then exactly at most `maxBytes`).
std::string OneLineText(std::string_view text, std::size_t maxBytes);
// The text without its empty lines (those holding only blanks), and without one CR LF at
// either end.
std::string RemoveBlankLines(std::string_view text);

// The picture type its first bytes show: "image/png", "image/jpeg", "image/gif", "image/bmp" or
// "image/webp"; "" for anything else (the name a file was given says nothing).
std::string PictureMimeType(std::string_view bytes);

}  // namespace lanxi
