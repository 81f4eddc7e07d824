/*
 * Computes the login digest in three MD5 steps. The password is turned into characters, cut to one
 * byte each and hashed. The raw hash is joined with 8 account bytes and hashed again into a hex
 * key. The key plus the upper-cased code is then hashed once more.
 */
#include "login/digest.h"

#include <array>
#include <cstdint>

#include <iconv.h>
#include <openssl/evp.h>

namespace lanxi {
namespace {

std::string HexUpper(const unsigned char* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0F];
    }
    return hex;
}

std::array<unsigned char, 16> Md5Raw(std::string_view bytes) {
    std::array<unsigned char, 16> out{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_md5(), nullptr);
    return out;
}

// The server hashes characters, one byte each: the low 8 bits of every UTF-16 unit. GBK
// text is turned into its characters first; a byte that is no GBK character counts as itself.
std::u16string Characters(std::string_view gbk) {
    std::u16string units;
    bool ascii = true;
    // Pure ASCII needs no conversion, because each byte is already its own character.
    for (unsigned char c : gbk) ascii = ascii && c < 0x80;
    if (ascii) {
        for (unsigned char c : gbk) units += static_cast<char16_t>(c);
        return units;
    }
    iconv_t cd = iconv_open("UTF-16LE", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (unsigned char c : gbk) units += static_cast<char16_t>(c);
        return units;
    }
    // Each GBK byte yields at most two UTF-16LE bytes, so twice the input always fits.
    std::string utf16(gbk.size() * 2 + 2, '\0');
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    char* out = utf16.data();
    std::size_t outLeft = utf16.size();
    // When iconv stops at a byte it cannot convert, that byte is written as one little-endian unit
    // and the loop resumes after it; running out of room ends the loop.
    while (inLeft > 0 && iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        if (outLeft < 2) break;
        *out++ = *in++;
        *out++ = 0;
        outLeft -= 2;
        --inLeft;
    }
    iconv_close(cd);
    // Drops the unused tail so that only written bytes form units.
    utf16.resize(utf16.size() - outLeft);
    for (std::size_t i = 0; i + 1 < utf16.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(utf16[i]) |
                                       (static_cast<unsigned char>(utf16[i + 1]) << 8));
    return units;
}

std::string LowBytes(const std::u16string& units) {
    std::string bytes;
    bytes.reserve(units.size());
    // For example U+4E2D keeps 0x2D, while an ASCII character keeps its own byte.
    for (char16_t unit : units) bytes += static_cast<char>(unit & 0xFF);
    return bytes;
}

// The account as the 8 bytes the server expects: four zero bytes, then the number taken
// as an unsigned 32-bit value (digits accumulate with wrap-around), big-endian.
std::string AccountBytes(std::string_view account) {
    std::uint32_t number = 0;
    for (char c : account) {
        if (c < '0' || c > '9') break;
        // Unsigned arithmetic wraps modulo 2^32; for example "12345" gives 0x3039, so the bytes
        // are 00 00 00 00 00 00 30 39.
        number = number * 10u + static_cast<std::uint32_t>(c - '0');
    }
    std::string bytes(4, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((number >> shift) & 0xFF);
    return bytes;
}

}  // namespace

std::string Md5UpperHex(std::string_view bytes) {
    auto raw = Md5Raw(bytes);
    return HexUpper(raw.data(), raw.size());
}

void PrepareDigests() { (void)Md5Raw(""); }

std::string PasswordKey(std::string_view account, std::string_view password) {
    auto first = Md5Raw(LowBytes(Characters(password)));
    std::string joined(reinterpret_cast<const char*>(first.data()), first.size());
    joined += AccountBytes(account);
    return Md5UpperHex(joined);
}

std::string DigestWithKey(std::string_view key, std::string_view code) {
    std::u16string upper = Characters(code);
    for (char16_t& unit : upper)
        if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - u'a' + u'A');
    return Md5UpperHex(std::string(key) + LowBytes(upper));
}

std::string PasswordDigest(std::string_view account, std::string_view password, std::string_view code) {
    return DigestWithKey(PasswordKey(account, password), code);
}

}  // namespace lanxi
