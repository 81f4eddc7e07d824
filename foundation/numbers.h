#pragma once
// Reading numbers out of the texts users and the game assistant write, where full-width
// digits (０..９) count as digits and anything after the leading number is ignored.

#include <string>
#include <string_view>

namespace lanxi {

// Leading blanks skipped, an optional sign, then the leading digits; 0 when there are none.
// Saturates instead of overflowing.
long long LeadingInteger(std::string_view text);

// Leading blanks skipped, then the leading number: digits with an optional fraction and an
// optional exponent (an optional sign in front). No number gives 0.
double LeadingNumber(std::string_view text);

// A number as the C format "%.13g" writes it.
std::string FormatNumber(double value);

}  // namespace lanxi
