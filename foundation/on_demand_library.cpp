#include "foundation/on_demand_library.h"

#include <dlfcn.h>

namespace lanxi {

bool OnDemandLibrary::Loaded() {
    std::call_once(m_once, [this] {
        for (const std::string& name : m_names) {
            // Its own symbols stay out of the global scope; they are reached through dlsym only.
            if ((m_handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))) break;
        }
    });
    return m_handle != nullptr;
}

void* OnDemandLibrary::Symbol(const char* name) { return Loaded() ? dlsym(m_handle, name) : nullptr; }

}  // namespace lanxi
