#pragma once
// A system library opened on first use instead of at start: neither it nor what it depends
// on takes memory in a robot that never needs it (the Secret Service without a desktop
// session, Big5 conversion, the game window search without a display).

#include <mutex>
#include <string>
#include <vector>

namespace lanxi {

class OnDemandLibrary {
public:
    // The names are tried in order, as dlopen takes them ("libsecret-1.so.0").
    explicit OnDemandLibrary(std::vector<std::string> names) : m_names(std::move(names)) {}
    OnDemandLibrary(const OnDemandLibrary&) = delete;
    OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;
    // The library stays loaded until the process ends: functions taken from it may be
    // held anywhere.

    bool Loaded();
    // The export `name` as a function of type Fn (write decltype(&function)), or null when
    // the library or the export is missing.
    template <typename Fn>
    Fn Get(const char* name) {
        return reinterpret_cast<Fn>(Symbol(name));
    }

private:
    void* Symbol(const char* name);

    std::vector<std::string> m_names;
    std::once_flag m_once;
    void* m_handle = nullptr;
};

}  // namespace lanxi
