#pragma once
// One loaded plugin library: a dlopen handle that is always closed, and the two exports of
// the plugin contract looked up by name.

#include <cstddef>
#include <string>

namespace lanxi {

class PluginLibrary {
public:
    using InfoFunction = const char* (*)();
    using MainFunction = const char* (*)(const char*);

    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(PluginLibrary&& other) noexcept;
    PluginLibrary& operator=(PluginLibrary&& other) noexcept;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the library at `path`; on failure the result is not loaded and `reason` says why.
    [[nodiscard]] static PluginLibrary Open(const std::string& path, std::string& reason);

    bool Loaded() const { return m_handle != nullptr; }
    // The export, or null with `reason` set.
    InfoFunction Info(std::string& reason) const;
    MainFunction Main(std::string& reason) const;
    void Close();

private:
    void* Symbol(const char* name, std::string& reason) const;

    void* m_handle = nullptr;
};

// Copies a text a plugin returned: null is "", and a text with no NUL within `limit` bytes is
// refused (false), so a runaway or unterminated buffer is never read past the limit.
[[nodiscard]] bool CopyPluginText(const char* text, std::size_t limit, std::string& out);

}  // namespace lanxi
