#pragma once
// The latest-version notice: the maker's update page carries the newest version number
// between fixed markers. Nothing is compared or downloaded; the user reads the number.

#include <cstddef>
#include <string>

namespace lanxi {

struct Endpoints;

// The robot's own version, shown beside the latest one.
inline constexpr const char* kRunningVersion = "1.3";

// The longest version text shown. A version is a few bytes; this leaves room for a tag or
// a date beside it and still fits the one line of the login window's status pane.
inline constexpr std::size_t kLatestVersionBytes = 64;

// The version inside the first "////开始" ... "////结束" section, between "最新版=" and
// "</p>"; markers match case-sensitively. "" when any marker is missing. The page comes
// over plain HTTP, so the text is shown as outside text: one line, control characters
// replaced, at most kLatestVersionBytes (OneLineText).
std::string VersionFromPage(const std::string& page);
// Reads the update page (UTF-8, redirects followed, 60-second time-out) and cuts the version.
std::string ReadLatestVersion(const Endpoints& endpoints);

}  // namespace lanxi
