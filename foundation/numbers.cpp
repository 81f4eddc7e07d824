/*
 * Turns the leading number of a GBK text into an integer or a double, and a double back into text.
 * DigitAt reads one ASCII or full-width digit and reports its byte width, SkipBlanks skips ASCII
 * and full-width spaces, and ReadDigits collects a run of digits as ASCII, so std::from_chars only
 * ever sees plain ASCII.
 */
#include "foundation/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lanxi {
namespace {

// GBK full-width digits are A3 B0 .. A3 B9.
int DigitAt(std::string_view text, std::size_t pos, std::size_t& width) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= '0' && c <= '9') {
        width = 1;
        return c - '0';
    }
    // A lone 0xA3 at the very end of the text has no second byte, so it is not a digit.
    if (c == 0xA3 && pos + 1 < text.size()) {
        unsigned char d = static_cast<unsigned char>(text[pos + 1]);
        if (d >= 0xB0 && d <= 0xB9) {
            width = 2;
            return d - 0xB0;
        }
    }
    // -1 ends every digit loop; width is left as it was.
    return -1;
}

std::size_t SkipBlanks(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
            ++pos;
        } else if (static_cast<unsigned char>(c) == 0xA1 && pos + 1 < text.size() &&
                   static_cast<unsigned char>(text[pos + 1]) == 0xA1) {
            pos += 2;  // the full-width space
        } else {
            break;
        }
    }
    return pos;
}

// Appends the run of digits at pos to out (as ASCII); returns how many digits were read.
std::size_t ReadDigits(std::string_view text, std::size_t& pos, std::string& out) {
    std::size_t count = 0, width = 0;
    int digit;
    while (pos < text.size() && (digit = DigitAt(text, pos, width)) >= 0) {
        out += static_cast<char>('0' + digit);
        pos += width;
        ++count;
    }
    return count;
}

}  // namespace

long long LeadingInteger(std::string_view text) {
    std::size_t pos = SkipBlanks(text);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    const long long limit = std::numeric_limits<long long>::max();
    long long value = 0;
    std::size_t width = 0;
    int digit;
    while (pos < text.size() && (digit = DigitAt(text, pos, width)) >= 0) {
        // The clamp is tested before multiplying: with value 922337203685477580, digit 7 still
        // fits and gives exactly the maximum, while digit 8 exceeds (max - 8) / 10, so the value
        // becomes the maximum and stays there.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
        pos += width;
    }
    // A saturated negative number becomes minus the maximum, not the type's minimum.
    return negative ? -value : value;
}

double LeadingNumber(std::string_view text) {
    std::size_t pos = SkipBlanks(text);
    std::string number;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        if (text[pos] == '-') number += '-';
        ++pos;
    }
    std::size_t digits = ReadDigits(text, pos, number);
    if (pos < text.size() && text[pos] == '.') {
        std::string fraction = ".";
        std::size_t after = pos + 1;
        std::size_t fractionDigits = ReadDigits(text, after, fraction);
        // A lone "." with no digit on either side is not taken, but "-.5" is.
        if (digits + fractionDigits > 0) {
            number += fraction;
            digits += fractionDigits;
            pos = after;
        }
    }
    if (digits == 0) return 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        std::string exponent = "e";
        std::size_t after = pos + 1;
        if (after < text.size() && (text[after] == '+' || text[after] == '-')) exponent += text[after++];
        // An "e" with no digits after it is left out, so "12.5e" gives 12.5.
        if (ReadDigits(text, after, exponent) > 0) number += exponent;
    }
    double value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    // A result out of the double's range, such as "1e999", comes back from from_chars as an error
    // and gives 0.
    if (error != std::errc() || !std::isfinite(value)) return 0;
    return value;
}

std::string FormatNumber(double value) {
    char buffer[64];
    // Thirteen significant digits: 0.1 + 0.2 prints as "0.3", and 1e15 as "1e+15".
    std::snprintf(buffer, sizeof buffer, "%.13g", value);
    return buffer;
}

}  // namespace lanxi
