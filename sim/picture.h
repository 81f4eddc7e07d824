#pragma once
// PNG pictures the stand-in draws: the captcha with its code, and avatars.

#include <string>

namespace lanxi::sim {

// The letters a captcha code is made of (each has a glyph; no 0/O or 1/I look-alikes).
inline constexpr const char* kCaptchaAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// A 130 x 53 PNG showing the code in large letters over a light noisy background.
std::string CaptchaPng(const std::string& code);
// A 40 x 40 PNG in a colour derived from the seed text.
std::string AvatarPng(const std::string& seed);

}  // namespace lanxi::sim
