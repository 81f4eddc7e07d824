#include "robot/statistics.h"

#include <cmath>
#include <limits>

#include "foundation/text.h"
#include "foundation/files.h"
#include "foundation/numbers.h"

namespace lanxi {

double StatValue(std::string_view text, std::string_view key, std::string_view marker) {
    if (marker == "s") {
        // The experience total ends at the first letter s of either case after its key, or
        // at the end of the text when no s follows.
        std::size_t start = FindNoCase(text, key);
        if (start == std::string_view::npos) return 0;
        std::string_view rest = text.substr(start + key.size());
        std::size_t end = FindNoCase(rest, "s");
        return LeadingNumber(rest.substr(0, end));
    }
    return LeadingNumber(TextBetweenEx(text, key, marker));
}

Statistics ParseStatistics(std::string_view text) {
    Statistics s;
    s.gbTotal = StatValue(text, "AllGbTotal=", "AllExperienceTotal");
    s.experienceTotal = StatValue(text, "AllExperienceTotal=", "s");
    s.enhancementsTried = StatValue(text, "AllOverCustomNumber=", "AllSuccessNumber");
    s.enhancementsSucceeded = StatValue(text, "AllSuccessNumber=", "AllSecurityCardNumber");
    s.protectionCards = StatValue(text, "AllSecurityCardNumber=", "AllCombatTotal");
    s.playHours = StatValue(text, "AllScriptRunTimeHour=", "AllScriptRunTimeMinute");
    s.playMinutes = StatValue(text, "AllScriptRunTimeMinute=", "AllScriptRunTimeSecond");
    s.playSeconds = StatValue(text, "AllScriptRunTimeSecond=", "AllOverCustomNumber");
    return s;
}

Statistics ReadStatistics(const std::string& gbkPath) {
    // A few hundred bytes of totals: a FIFO there must not stall the polling thread, nor a
    // huge file fill the memory.
    std::string bytes;
    if (!ReadWholeFile(gbkPath, bytes, 1 << 20).ok) return {};
    return ParseStatistics(bytes);
}

std::int32_t BaselineOf(double total) {
    // Out-of-range totals saturate rather than overflow the conversion.
    if (std::isnan(total)) return 0;
    if (total <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (total >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(total));
}

}  // namespace lanxi
