/*
 * Reads, queries, edits and writes profile text held as ordered sections, each an ordered list of
 * key/value entries. Parse walks the bytes line by line, opening or reusing a section on each
 * bracket line and appending "key=value" lines to the current section. Get, Read and Set find
 * sections and keys with EqualsNoCase, so the first match wins whatever its letter case. Serialize
 * writes the sections and entries back in stored order with CR LF, and Save hands that text to
 * ReplaceFileAtomically.
 */
#include "settings/profile.h"

#include "foundation/text.h"

namespace lanxi {
namespace {

std::string_view TrimBlanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

Profile Profile::Parse(std::string_view bytes) {
    Profile profile;
    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // A line ends at the first CR or LF. After it, one CR and then one LF are skipped, so
        // "a\r\nb" gives "a" and "b". In "a\r\r\nb" the second CR starts an empty line, which is
        // then ignored.
        std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = TrimBlanks(bytes.substr(pos, end - pos));
        pos = end;
        if (pos < bytes.size() && bytes[pos] == '\r') ++pos;
        if (pos < bytes.size() && bytes[pos] == '\n') ++pos;

        if (!line.empty() && line.front() == '[') {
            std::size_t close = line.find(']');
            // The name lies between '[' and the first ']', or runs to the end of the line when
            // there is no ']'. For example, "[ 发言设置 ]x" names "发言设置".
            std::string_view name = TrimBlanks(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            // A repeated section name adds its keys to the earlier section, so duplicate sections
            // merge on load.
            current = profile.FindSection(name);
            if (!current) {
                profile.m_sections.push_back({std::string(name), {}});
                current = &profile.m_sections.back();
            }
            continue;
        }
        std::size_t equals = line.find('=');
        // The key ends at the first '=', so "a=b=c" stores key "a" with value "b=c".
        if (!current || equals == std::string_view::npos) continue;
        current->entries.push_back({std::string(TrimBlanks(line.substr(0, equals))),
                                    std::string(TrimBlanks(line.substr(equals + 1)))});
    }
    return profile;
}

Profile Profile::Load(const std::string& gbkPath) {
    std::string bytes;
    if (!ReadWholeFile(gbkPath, bytes).ok) return {};
    return Parse(bytes);
}

Profile::Section* Profile::FindSection(std::string_view name) {
    for (auto& section : m_sections)
        if (EqualsNoCase(section.name, name)) return &section;
    return nullptr;
}

const Profile::Section* Profile::FindSection(std::string_view name) const {
    for (const auto& section : m_sections)
        if (EqualsNoCase(section.name, name)) return &section;
    return nullptr;
}

std::optional<std::string> Profile::Get(std::string_view section, std::string_view key) const {
    const Section* found = FindSection(section);
    if (!found) return std::nullopt;
    for (const auto& entry : found->entries) {
        if (!EqualsNoCase(entry.key, key)) continue;
        // Only the first matching key counts. A value of 10,240 bytes or more comes back as its
        // first 10,239 bytes.
        if (entry.value.size() < kProfileValueBuffer) return entry.value;
        return entry.value.substr(0, kProfileValueBuffer - 1);
    }
    return std::nullopt;
}

std::string Profile::Read(std::string_view section, std::string_view key, std::string_view fallback) const {
    auto value = Get(section, key);
    return value ? *value : std::string(fallback);
}

void Profile::Set(std::string_view section, std::string_view key, std::string_view value) {
    Section* found = FindSection(section);
    if (!found) {
        m_sections.push_back({std::string(section), {}});
        found = &m_sections.back();
    }
    for (auto& entry : found->entries) {
        if (EqualsNoCase(entry.key, key)) {
            // The key keeps its stored spelling; only the value changes.
            entry.value = value;
            return;
        }
    }
    found->entries.push_back({std::string(key), std::string(value)});
}

// Entries are written in full, without the cut that Get applies, and duplicate keys kept by Parse
// are written too.
std::string Profile::Serialize() const {
    std::string out;
    for (const auto& section : m_sections) {
        out += '[';
        out += section.name;
        out += "]\r\n";
        for (const auto& entry : section.entries) {
            out += entry.key;
            out += '=';
            out += entry.value;
            out += "\r\n";
        }
    }
    return out;
}

FileResult Profile::Save(const std::string& gbkPath, const BeforeReplaceHook& hook) const {
    return ReplaceFileAtomically(gbkPath, Serialize(), hook);
}

// The bytes must match exactly; Parse has already trimmed blanks from stored values.
bool FlagFromText(std::string_view text) { return text == "真"; }

std::string FlagText(bool value) { return value ? "真" : "假"; }

}  // namespace lanxi
