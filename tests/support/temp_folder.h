/*
 * Gives each test its own folder under the system temp directory, with a "config" subfolder made
 * on construction and the whole tree removed on destruction; the helpers read, write and count
 * files by paths relative to that root.
 */
#pragma once
// A fresh folder with a "config/" inside for each test, removed afterwards.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace lanxi::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lanxi-robot-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the buffer with unique characters and creates
        // the directory, which is why the pattern is a writable string.
        m_path = ::mkdtemp(pattern.data());
        std::filesystem::create_directory(m_path / "config");
    }
    ~TempFolder() {
        // Errors are swallowed so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& Root() const { return m_path; }
    // As the store takes it: ending in "/".
    std::string Prefix() const { return m_path.string() + "/"; }
    std::filesystem::path Path(const std::string& relative) const { return m_path / relative; }

    void Write(const std::string& relative, const std::string& bytes) const {
        // Creates or truncates the file; its parent folder must already exist.
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        // A file that cannot be opened reads as an empty string.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(Path(relative)); }
    int FileCount(const std::string& relative) const {
        int count = 0;
        // Counts only direct entries, not those inside subfolders.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Path(relative))) ++count;
        return count;
    }

private:
    std::filesystem::path m_path;
};

}  // namespace lanxi::test
