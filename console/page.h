#pragma once
// The console's page files, built into the program from console/page/.

#include <cstddef>
#include <string>

namespace lanxi::console {

struct PageFile {
    const char* path;  // "/index.html"
    const char* type;  // its Content-Type
    const char* bytes;
    std::size_t size;
};

const PageFile* FindPageFile(const std::string& path);
// All files together, in bytes.
std::size_t PageWeight();

}  // namespace lanxi::console
