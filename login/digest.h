#pragma once
// The password digest of the web login: MD5 over the password, the account number and the
// code, as the login server recomputes it.

#include <string>
#include <string_view>

namespace lanxi {

// Loads the digest implementation now (the first use reads the crypto library's
// configuration and providers, milliseconds that would otherwise fall on the sign-in).
void PrepareDigests();

// MD5 of the bytes, as 32 upper-case hexadecimal digits.
std::string Md5UpperHex(std::string_view bytes);

// The part of the digest that needs the password: MD5(MD5(password) + account as 8 bytes),
// 32 upper-case hex digits. Computing it first lets a login drop the password before it
// waits for a captcha code.
std::string PasswordKey(std::string_view account, std::string_view password);
// The digest from a key and the verify or captcha code (letters upper-cased).
std::string DigestWithKey(std::string_view key, std::string_view code);

// 32 upper-case hex digits; the same as DigestWithKey(PasswordKey(account, password), code).
std::string PasswordDigest(std::string_view account, std::string_view password, std::string_view code);

}  // namespace lanxi
