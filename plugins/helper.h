#pragma once
// Plugins run in a helper process of the robot's own (lanxi-plugin-host), so a plugin that
// crashes, aborts, exits, hangs or misbehaves takes only the helper with it. The robot asks
// over a socket pair; the helper loads the libraries, calls their two exports and answers.
// This is the robot's half; the helper's is in plugin_host/, the frames in helper_wire.h.
//
// Requests (kind, fields) and their answers ('K' with fields, or 'E' with a reason):
//   'I' path           the library's info text
//   'M' path argument  plugmain's answer
//   'U' path           unloads the library
//   'L'                the paths of the loaded libraries, earliest loaded first
//
// The helper starts with standard input on /dev/null, the socket on descriptor 3, standard
// output and error on pipes whose lines go to the log (area "plugins", rate-capped), and no
// other descriptor; with default signals, in a process group of its own, as the reaper of
// what its plugins start, with no core files and an address-space limit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "plugins/helper_wire.h"

namespace lanxi {

inline constexpr const char* kPluginHelperName = "lanxi-plugin-host";
// Names the helper program instead of the one beside the robot's own program (tests).
inline constexpr const char* kPluginHelperVariable = "LANXI_PLUGIN_HOST";
// The helper's address-space limit unless the caller sets one.
inline constexpr std::size_t kDefaultPluginMemoryMb = 1024;
// Lines of helper output taken into the log per second; the rest are counted as dropped.
inline constexpr int kPluginOutputLinesPerSecond = 20;
// Longer output lines are cut to this many bytes.
inline constexpr std::size_t kPluginOutputLineBytes = 512;

// The helper program: $LANXI_PLUGIN_HOST when set, else lanxi-plugin-host in the folder of
// the running program, else in ../libexec/lanxi/ from there (the installed layout).
std::string PluginHelperProgram();

class HelperOutput;

// The robot's end. Not thread-safe: the plugin host serialises calls.
class PluginHelper {
public:
    struct Reply {
        bool ok = false;            // 'K'
        bool helperFailed = false;  // crashed, exited, garbled or out of time; it is gone now
        std::vector<std::string> fields;
        std::string reason;         // of 'E' or of the failure
        // Set when the helper broke after its previous answer (wrote more, or ended): that
        // fault is the previous call's; this call was made with a fresh helper.
        std::string earlierFailure;
    };

    // `program` empty: PluginHelperProgram(). `memoryLimitMb` 0: no limit.
    explicit PluginHelper(std::string program = {}, std::size_t memoryLimitMb = kDefaultPluginMemoryMb);
    ~PluginHelper();
    PluginHelper(const PluginHelper&) = delete;
    PluginHelper& operator=(const PluginHelper&) = delete;

    // Starts the helper first if it is not running. The answer must be in by the monotonic
    // time `deadlineMs`; otherwise the helper is killed and the reply says so.
    Reply Call(char kind, std::vector<std::string> fields, long long deadlineMs);
    // How many helper processes were started so far.
    int Starts() const { return m_starts; }
    pid_t Pid() const { return m_pid; }
    // Ends the helper and everything its plugins started (the next call starts a fresh one).
    void Stop();

private:
    bool Start(std::string& reason);
    // Ends the helper. With `ownEndMs` > 0 it is first given that long to end by itself (its
    // socket closed: it crashed or exited). Then the socket is closed, which makes it end its
    // plugins' processes and exit; after a short grace its whole group is killed. Returns how
    // it ended when it ended by itself before the socket was closed, else "".
    std::string Finish(int ownEndMs);
    Reply Failed(std::string reason, int ownEndMs = 0);

    std::string m_program;
    std::size_t m_memoryLimitMb;
    pid_t m_pid = -1;
    int m_fd = -1;
    HelperFrameReader m_reader{-1};
    std::uint32_t m_sequence = 0;
    std::unique_ptr<HelperOutput> m_output;
    int m_starts = 0;
};

}  // namespace lanxi
