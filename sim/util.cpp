/*
 * Helpers shared by the simulated server: MD5 digests and the login password digest, random
 * strings and numbers drawn from one process-wide generator, percent and form decoding, and JSON
 * text output. The random helpers serialise access to the shared generator through one mutex. The
 * form parser builds on PercentDecode, and Number builds on IsDigits. DumpAscii post-processes the
 * library's escaped output so that hex digits come out in upper case.
 */
#include "sim/util.h"

#include <mutex>

#include <openssl/evp.h>

namespace lanxi::sim {
namespace {

// Guards Generator(), because std::mt19937_64 keeps internal state and must not be advanced by two
// threads at once.
std::mutex g_randomLock;
std::mt19937_64& Generator() {
    // Seeded once, on first use, from std::random_device, so each run draws a different sequence.
    static std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

// Returns -1 for any character that is not a hex digit; PercentDecode uses that to leave a
// malformed escape as it is.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Emits the high nibble first, so the byte 0x3A becomes "3A", and n bytes give 2n characters.
std::string HexOf(const std::string& raw) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

std::string Md5Raw(const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // For MD5, EVP_Digest sets length to 16, so the returned string holds 16 raw bytes.
    EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string Md5HexUpper(const std::string& bytes) { return HexOf(Md5Raw(bytes)); }

std::string PasswordDigest(const std::string& account, const std::string& password, const std::string& code) {
    std::uint64_t uin = 0;
    // Only the leading digits of the account count: "12ab" gives 12, and an account that starts
    // with a non-digit gives 0.
    for (char c : account) {
        if (c < '0' || c > '9') break;
        uin = uin * 10 + static_cast<std::uint64_t>(c - '0');
    }
    std::string block = Md5Raw(password);
    // Appends the uin big-endian. For uin 12 that is seven zero bytes and then 0x0C, so the block
    // is 16 + 8 = 24 bytes.
    for (int shift = 56; shift >= 0; shift -= 8) block += static_cast<char>((uin >> shift) & 0xFF);
    std::string upperCode = code;
    for (char& c : upperCode) {
        // Only ASCII letters are upper-cased; every other byte of the code passes through
        // unchanged.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return Md5HexUpper(Md5HexUpper(block) + upperCode);
}

std::string RandomFrom(const std::string& alphabet, std::size_t count) {
    std::lock_guard lock(g_randomLock);
    // Both bounds are inclusive, so every index of the alphabet can be picked.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += alphabet[pick(Generator())];
    return out;
}

std::string RandomHex(std::size_t count, bool upper) {
    return RandomFrom(upper ? "0123456789ABCDEF" : "0123456789abcdef", count);
}

std::uint64_t RandomBetween(std::uint64_t low, std::uint64_t high) {
    std::lock_guard lock(g_randomLock);
    // Both low and high can be returned.
    return std::uniform_int_distribution<std::uint64_t>(low, high)(Generator());
}

std::string PercentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The escape needs two more characters after '%'. Otherwise, or when either one is not
        // hex, the '%' is copied as an ordinary character.
        if (c == '%' && i + 2 < text.size()) {
            int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

std::map<std::string, std::string> ParseForm(const std::string& body) {
    std::map<std::string, std::string> form;
    std::size_t start = 0;
    // Uses <= so that the last pair after the final '&' is also read. An empty body yields one
    // empty pair, which is skipped.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            std::string key = PercentDecode(pair.substr(0, eq), true);
            std::string value = eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1), true);
            // emplace leaves an existing key untouched. A pair with no '=' gets an empty value.
            form.emplace(key, value);
        }
        start = end + 1;
    }
    return form;
}

bool IsDigits(const std::string& text) {
    // Nineteen digits always fit in std::uint64_t, so Number's std::stoull cannot overflow.
    if (text.empty() || text.size() > 19) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

Json Number(const std::string& digits) {
    if (!IsDigits(digits)) return 0;
    return static_cast<std::uint64_t>(std::stoull(digits));
}

std::string DumpAscii(const Json& value) {
    std::string text = value.dump(-1, ' ', true, Json::error_handler_t::replace);
    // Every backslash in JSON output starts an escape; upper-case the digits of \uXXXX.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') continue;
        if (text[i + 1] == 'u') {
            for (std::size_t k = i + 2; k < i + 6 && k < text.size(); ++k) {
                if (text[k] >= 'a' && text[k] <= 'f') text[k] = static_cast<char>(text[k] - 'a' + 'A');
            }
            i += 5;
        } else {
            i += 1;
        }
    }
    return text;
}

std::string DumpUtf8(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string TextOf(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    // is_number_integer is also true for unsigned values, so unsigned is checked first to keep
    // values above INT64_MAX exact. Floats, booleans, null and containers give "".
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return "";
}

}  // namespace lanxi::sim
