#pragma once
// The latest-version notice: the maker's update page carries the newest version number
// between fixed markers. Nothing is compared or downloaded; the user reads the number.

#include <string>

namespace lanxi {

struct Endpoints;

// The robot's own version, shown beside the latest one.
inline constexpr const char* kRunningVersion = "1.3";

// The version inside the first "////开始" ... "////结束" section, between "最新版=" and
// "</p>"; markers match case-sensitively. "" when any marker is missing.
std::string VersionFromPage(const std::string& page);
// Reads the update page (UTF-8, redirects followed, 60-second time-out) and cuts the version.
std::string ReadLatestVersion(const Endpoints& endpoints);

}  // namespace lanxi
