#pragma once
// Plugins run in a helper process of the robot's own (lanxi-plugin-host), so a plugin that
// crashes, aborts, exits or hangs takes only the helper with it. The robot asks over a
// socket pair; the helper loads the libraries, calls their two exports and answers.
//
// Requests (kind, fields) and their answers ('K' with fields, or 'E' with a reason):
//   'I' path           the library's info text
//   'M' path argument  plugmain's answer
//   'U' path           unloads the library
//   'L'                the paths of the loaded libraries, earliest loaded first

#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

#include "plugins/helper_wire.h"

namespace lanxi {

inline constexpr const char* kPluginHelperName = "lanxi-plugin-host";
// Names the helper program instead of the one beside the robot's own program (tests).
inline constexpr const char* kPluginHelperVariable = "LANXI_PLUGIN_HOST";
// The socket's file descriptor in the helper.
inline constexpr int kPluginHelperFd = 3;
// At most this many plugin libraries stay loaded in the helper; the one loaded first goes first.
inline constexpr std::size_t kMaxLoadedPlugins = 20;

// The helper program: $LANXI_PLUGIN_HOST when set, else lanxi-plugin-host in the folder of
// the running program, else in ../libexec/lanxi/ from there (the installed layout).
std::string PluginHelperProgram();

// The robot's end. Not thread-safe: the plugin host serialises calls.
class PluginHelper {
public:
    struct Reply {
        bool ok = false;            // 'K'
        bool helperFailed = false;  // crashed, exited, garbled or out of time; it is gone now
        std::vector<std::string> fields;
        std::string reason;         // of 'E' or of the failure
    };

    // `program` empty: PluginHelperProgram().
    explicit PluginHelper(std::string program = {});
    ~PluginHelper();
    PluginHelper(const PluginHelper&) = delete;
    PluginHelper& operator=(const PluginHelper&) = delete;

    // Starts the helper first if it is not running. The answer must be in by the monotonic
    // time `deadlineMs`; otherwise the helper is killed and the reply says so.
    Reply Call(char kind, std::vector<std::string> fields, long long deadlineMs);
    // How many helper processes were started so far.
    int Starts() const { return m_starts; }
    pid_t Pid() const { return m_pid; }
    // Ends the helper now (the next call starts a fresh one).
    void Stop();

private:
    bool Start(std::string& reason);
    // Reaps the helper (killing it first when `kill`) and says how it ended.
    std::string Finish(bool kill);

    std::string m_program;
    pid_t m_pid = -1;
    int m_fd = -1;
    HelperFrameReader m_reader{-1};
    int m_starts = 0;
};

// The helper's side: answers requests on `fd` until the robot closes it. Returns the exit code.
int RunPluginHelper(int fd);

}  // namespace lanxi
