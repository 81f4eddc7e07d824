#pragma once
// Reading a process's figures from /proc, as the benches that watch a child robot do.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace lanxi::bench {

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A "Key:   123 kB" field of a status file, in kB (or as counted); -1 when it is not there.
inline long StatusField(const std::string& status, const std::string& key) {
    std::size_t at = status.find("\n" + key + ":");
    if (at == std::string::npos) return -1;
    return std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

}  // namespace lanxi::bench
