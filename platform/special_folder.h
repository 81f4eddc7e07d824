#pragma once
// The user's folders the robot's settings can name by number (desktop, documents, data,
// cache and so on), mapped to their XDG places.

#include <string>

namespace lanxi {

// Folder path ending in "/", or "" for kinds the platform has no folder for.
std::string SpecialFolder(int kind);

}  // namespace lanxi
