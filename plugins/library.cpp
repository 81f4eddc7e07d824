#include "plugins/library.h"

#include <cstring>
#include <utility>

#include <dlfcn.h>

namespace lanxi {

namespace {

// dlerror() points into a buffer the next dl call overwrites: copy it at once.
std::string LastDlError(const char* fallback) {
    const char* error = dlerror();
    return error ? std::string(error) : std::string(fallback);
}

}  // namespace

PluginLibrary::~PluginLibrary() { Close(); }

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)) {}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

PluginLibrary PluginLibrary::Open(const std::string& path, std::string& reason) {
    PluginLibrary library;
    dlerror();
    // RTLD_NOW: a library with unresolved symbols fails here instead of killing the robot at
    // its first call. RTLD_LOCAL: every plugin exports the same two names; keep them apart.
    library.m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.m_handle) reason = "not a loadable library: " + LastDlError("dlopen failed");
    return library;
}

void* PluginLibrary::Symbol(const char* name, std::string& reason) const {
    if (!m_handle) {
        reason = "library not loaded";
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(m_handle, name);
    if (!symbol) reason = std::string("no export \"") + name + "\": " + LastDlError("null symbol");
    return symbol;
}

PluginLibrary::InfoFunction PluginLibrary::Info(std::string& reason) const {
    return reinterpret_cast<InfoFunction>(Symbol("info", reason));
}

PluginLibrary::MainFunction PluginLibrary::Main(std::string& reason) const {
    return reinterpret_cast<MainFunction>(Symbol("plugmain", reason));
}

void PluginLibrary::Close() {
    if (m_handle) dlclose(std::exchange(m_handle, nullptr));
}

bool CopyPluginText(const char* text, std::size_t limit, std::string& out) {
    out.clear();
    if (!text) return true;
    const std::size_t length = strnlen(text, limit + 1);
    if (length > limit) return false;
    out.assign(text, length);
    return true;
}

}  // namespace lanxi
