#pragma once
// Small helpers of the stand-in: digests, random texts, form and percent decoding, JSON text.

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace lanxi::sim {

using Json = nlohmann::ordered_json;

std::string Md5Raw(const std::string& bytes);
std::string Md5HexUpper(const std::string& bytes);
// The password digest the login page computes: MD5(MD5(password) + uin as 8 bytes) then
// MD5(that in upper-case hex + the code upper-cased), upper-case hex.
std::string PasswordDigest(const std::string& account, const std::string& password, const std::string& code);

// Thread-safe random helpers.
std::string RandomHex(std::size_t count, bool upper = false);
std::string RandomFrom(const std::string& alphabet, std::size_t count);
std::uint64_t RandomBetween(std::uint64_t low, std::uint64_t high);

// Percent-decoding that keeps a malformed escape as it is; '+' is a space only in forms.
std::string PercentDecode(const std::string& text, bool plusIsSpace);
// An x-www-form-urlencoded body; the first value of a repeated key wins.
std::map<std::string, std::string> ParseForm(const std::string& body);

bool IsDigits(const std::string& text);
// A decimal identifier as a JSON number (0 when it is not one).
Json Number(const std::string& digits);
// Compact JSON with every non-ASCII character as a backslash-u escape in upper-case hex,
// the way the channel server wrote them.
std::string DumpAscii(const Json& value);
// Compact JSON with UTF-8 left as it is (the contact server's answers).
std::string DumpUtf8(const Json& value);
// Text of a JSON value whether it came as a string or a number ("" otherwise).
std::string TextOf(const Json& value);

}  // namespace lanxi::sim
