#pragma once
// Reading the game assistant's statistics file (GBK, "key=value" entries in the assistant's
// order). Values are found between their key and the entry that follows; the file is only
// ever read, afresh for every report.

#include <cstdint>
#include <string>
#include <string_view>

namespace lanxi {

// TextBetweenEx(text, key, marker) read as a number (full-width digits, fraction, exponent);
// a missing key, a missing marker or no number gives 0.
double StatValue(std::string_view text, std::string_view key, std::string_view marker);

struct Statistics {
    double gbTotal = 0;
    double experienceTotal = 0;
    double enhancementsTried = 0;
    double enhancementsSucceeded = 0;
    double protectionCards = 0;
    double playHours = 0;
    double playMinutes = 0;
    double playSeconds = 0;
};

Statistics ParseStatistics(std::string_view text);
// A missing or unreadable file reads as empty: every value 0.
Statistics ReadStatistics(const std::string& gbkPath);

// Totals kept as 32-bit integers, the fraction cut off toward zero.
std::int32_t BaselineOf(double total);

}  // namespace lanxi
