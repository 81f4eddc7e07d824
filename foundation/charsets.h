#pragma once
// Conversions between the character sets the robot meets: GBK inside, UTF-8 on the network
// and on disk, Big5 from old plugins, and backslash-u escapes in the service's answers.
// A character the target lacks becomes "?" (dropped, for the escapes); nothing fails.

#include <string>
#include <string_view>

namespace lanxi {

std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);
// Big5 traditional text to simplified GBK (through OpenCC, loaded on first use; without it
// the characters are only converted, not simplified).
std::string TraditionalToSimplified(std::string_view big5);

// Replaces each backslash-u escape with four hexadecimal digits by its character in GBK;
// a character GBK lacks is dropped. Anything else, a broken escape included, stays as is.
std::string DecodeUnicodeEscapes(std::string_view text);

}  // namespace lanxi
