#pragma once
// Values the robot makes up: the one random source, random digits, the millisecond stamps
// the service's requests carry, and number forms it asks for.

#include <random>
#include <string>
#include <string_view>

namespace lanxi {

// The one random source of the robot (nonces, ids, colours, boundaries): one generator per
// thread, seeded from the system once. Not for secrets.
std::mt19937_64& RandomSource();
std::string RandomDigits(int count);
// Milliseconds since 1970-01-01 08:00 local time, the last three digits random.
std::string MillisecondStamp();
// The account number as a 64-bit value in "\xHH" escapes, eight bytes, highest first.
std::string HexEscapedNumber(std::string_view accountNumber);
// `text` (full-width digits and letters allowed) from one base to another, 2 to 36; a
// Chinese error text when a base or a digit does not fit.
std::string ConvertRadix(std::string_view text, int fromBase, int toBase);

}  // namespace lanxi
