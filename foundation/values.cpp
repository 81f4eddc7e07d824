#include "foundation/values.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

#include "foundation/gbk_check.h"
#include "foundation/text.h"

namespace lanxi {

std::mt19937_64& RandomSource() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

namespace {

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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
            else if (lead == 0xA1 && trail == 0xA1) out.push_back(' ');
            else out.append(text.substr(i, 2));
        } else {
            out.push_back(FoldAscii(text[i]));
        }
        i += len;
    }
    return out;
}

}  // namespace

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

}  // namespace lanxi
