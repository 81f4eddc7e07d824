// The game assistant's statistics file (GBK, "key=value" entries in the assistant's order).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "expect.h"
#include "robot/statistics.h"

namespace {

// A number as the assistant might write it: digits, half- or full-width, some with a fraction.
std::string Written(unsigned value, unsigned style) {
    std::string digits = std::to_string(value);
    if (style & 1) digits += ".5";
    if (!(style & 2)) return digits;
    std::string wide;
    for (char c : digits) {
        if (c == '.') wide += '.';
        else wide += "\xA3", wide += static_cast<char>(0xB0 + (c - '0'));  // full-width digit in GBK
    }
    return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = FuzzText(data, size);
    lanxi::Statistics read = lanxi::ParseStatistics(text);
    for (double value : {read.gbTotal, read.experienceTotal, read.enhancementsTried, read.enhancementsSucceeded,
                         read.protectionCards, read.playHours, read.playMinutes, read.playSeconds}) {
        FUZZ_EXPECT(std::isfinite(value));
        (void)lanxi::BaselineOf(value);
    }

    // A file whose entries come first, in the assistant's order, gives back the values written,
    // whatever follows them (here the input).
    if (size < 16) return 0;
    unsigned values[8], styles = data[0];
    for (int i = 0; i < 8; ++i) values[i] = static_cast<unsigned>(data[2 * i] << 8 | data[2 * i + 1]);
    auto entry = [&](const char* key, int i) {
        return std::string(key) + Written(values[i], styles >> (i % 4)) + "\r\n";
    };
    std::string file = entry("AllGbTotal=", 0) + entry("AllExperienceTotal=", 1) + entry("AllScriptRunTimeHour=", 2) +
                       entry("AllScriptRunTimeMinute=", 3) + entry("AllScriptRunTimeSecond=", 4) +
                       entry("AllOverCustomNumber=", 5) + entry("AllSuccessNumber=", 6) +
                       entry("AllSecurityCardNumber=", 7) + "AllCombatTotal=0\r\n" + std::string(text.substr(16));
    lanxi::Statistics back = lanxi::ParseStatistics(file);
    const double got[] = {
        back.gbTotal,           back.experienceTotal,       back.playHours,      back.playMinutes, back.playSeconds,
        back.enhancementsTried, back.enhancementsSucceeded, back.protectionCards};
    for (int i = 0; i < 8; ++i) {
        double expected = values[i] + (((styles >> (i % 4)) & 1) ? 0.5 : 0.0);
        if (got[i] != expected) std::fprintf(stderr, "entry %d: wrote %.1f, read %.1f\n", i, expected, got[i]);
        FUZZ_EXPECT(got[i] == expected);
    }
    return 0;
}
