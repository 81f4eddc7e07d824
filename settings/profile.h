#pragma once
// The profile (INI) format of the robot's settings files: "[section]" lines followed by
// "key=value" lines, GBK, CR LF. Sections and keys match without regard to letter case;
// a value is read through a 10,240-byte buffer, so it is cut after 10,239 bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.h"

namespace lanxi {

inline constexpr std::size_t kProfileValueBuffer = 10240;

class Profile {
public:
    Profile() = default;
    // Any bytes are accepted: CR LF, LF or lone CR end a line; lines that are neither a
    // section nor a key inside a section are ignored.
    static Profile Parse(std::string_view bytes);
    // Reads the file; a missing or unreadable file is an empty profile.
    static Profile Load(const std::string& gbkPath);

    // The value of the first matching key of the first matching section, cut to the buffer.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::string Read(std::string_view section, std::string_view key, std::string_view fallback) const;
    // Replaces the value of an existing key, or appends the key (and its section) at the end.
    void Set(std::string_view section, std::string_view key, std::string_view value);

    // "[section]\r\n" then "key=value\r\n" per key, in the order they were set or read.
    std::string Serialize() const;
    [[nodiscard]] FileResult Save(const std::string& gbkPath, const BeforeReplaceHook& hook = {}) const;

private:
    struct Entry {
        std::string key, value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    Section* FindSection(std::string_view name);
    const Section* FindSection(std::string_view name) const;

    std::vector<Section> m_sections;
};

// "真" is the only text that reads as a set flag; anything else (1, true, 是) is unset.
bool FlagFromText(std::string_view text);
std::string FlagText(bool value);

}  // namespace lanxi
