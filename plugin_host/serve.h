#pragma once
// The helper's half of the plugin protocol (the robot's half is plugins/helper.h): loads the
// plugin libraries, calls their two exports and answers the robot over the socket.

#include <deque>
#include <string>
#include <vector>

#include "plugins/helper_wire.h"
#include "plugins/library.h"

namespace lanxi {

// The plugin libraries the helper holds open, at most kMaxLoadedPlugins of them.
class LoadedPlugins {
public:
    using Opener = PluginLibrary (*)(const std::string& path, std::string& reason);
    explicit LoadedPlugins(Opener open = &PluginLibrary::Open) : m_open(open) {}
    struct Loaded {
        std::string path;
        PluginLibrary library;
        // Looked up at the library's first call and kept: a chat robot calls the same plugin
        // again and again, and a symbol lookup costs more than the rest of the helper's part.
        PluginLibrary::MainFunction main = nullptr;
    };
    // The library at `path`, loaded now if it is not yet; null with `reason` set when it fails.
    Loaded* Get(const std::string& path, std::string& reason);
    void Unload(const std::string& path);
    std::vector<std::string> Paths() const;

private:
    Opener m_open;
    std::deque<Loaded> m_loaded;
};

// The answer to one request from the robot ('K' with its fields, or 'E' with a reason); its
// sequence number is left for the caller to fill in.
HelperFrame AnswerHelperRequest(LoadedPlugins& libraries, const HelperFrame& request);

// Answers requests on `fd` until the robot closes it, then ends every process the plugins
// started and the helper itself. Never returns.
[[noreturn]] void RunPluginHelper(int fd);

// Kills every descendant of this process: its process group and the orphans it reaps as
// subreaper, pass after pass until none is left (or a bound of passes is reached).
void EndDescendants();

}  // namespace lanxi
