#include "plugins/helper.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lanxi/plugin.h"
#include "plugins/library.h"

extern char** environ;

namespace lanxi {

std::string PluginHelperProgram() {
    if (const char* chosen = std::getenv(kPluginHelperVariable); chosen && *chosen) return chosen;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return kPluginHelperName;
    std::string path(self, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash == std::string::npos ? 0 : slash + 1);
    // Beside the robot in a build tree; an installed robot in bin/ finds it in libexec/lanxi/.
    const std::string beside = folder + kPluginHelperName;
    if (access(beside.c_str(), X_OK) == 0) return beside;
    const std::string installed = folder + "../libexec/lanxi/" + kPluginHelperName;
    if (access(installed.c_str(), X_OK) == 0) return installed;
    return beside;
}

PluginHelper::PluginHelper(std::string program)
    : m_program(program.empty() ? PluginHelperProgram() : std::move(program)) {}

PluginHelper::~PluginHelper() { Stop(); }

void PluginHelper::Stop() {
    if (m_pid > 0) (void)Finish(true);
}

bool PluginHelper::Start(std::string& reason) {
    if (access(m_program.c_str(), X_OK) != 0) {
        reason = "plugin helper program not found: " + m_program;
        return false;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        reason = std::string("no socket pair: ") + std::strerror(errno);
        return false;
    }
    // dup2 onto the same number would keep close-on-exec set: keep the child's end off 3.
    int childEnd = ends[1];
    if (childEnd == kPluginHelperFd) {
        childEnd = fcntl(ends[1], F_DUPFD_CLOEXEC, kPluginHelperFd + 1);
        close(ends[1]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, kPluginHelperFd);
    // What a plugin prints goes to the robot's error output, never among its own lines.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    char* argv[] = {m_program.data(), nullptr};
    pid_t pid = -1;
    int error = posix_spawn(&pid, m_program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(childEnd);
    if (error != 0) {
        close(ends[0]);
        reason = "plugin helper not started: " + std::string(std::strerror(error));
        return false;
    }
    m_pid = pid;
    m_fd = ends[0];
    m_reader = HelperFrameReader(m_fd);
    ++m_starts;
    return true;
}

std::string PluginHelper::Finish(bool kill) {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    if (m_pid <= 0) return "plugin helper not running";
    if (kill) ::kill(m_pid, SIGKILL);
    int status = 0;
    pid_t done;
    do done = waitpid(m_pid, &status, 0);
    while (done < 0 && errno == EINTR);
    m_pid = -1;
    if (done < 0) return "plugin helper ended";
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return std::string("crashed with signal ") + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
    return "plugin helper ended";
}

PluginHelper::Reply PluginHelper::Call(char kind, std::vector<std::string> fields, long long deadlineMs) {
    Reply reply;
    if (m_pid <= 0 && !Start(reply.reason)) return reply;
    HelperFrame request{kind, std::move(fields)};
    HelperFrame answer;
    HelperFrameReader::Result result = HelperFrameReader::Result::Closed;
    if (WriteAllToSocket(m_fd, EncodeHelperFrame(request))) result = m_reader.Next(answer, deadlineMs);
    switch (result) {
    case HelperFrameReader::Result::Ok:
        if (answer.kind == 'K') {
            reply.ok = true;
            reply.fields = std::move(answer.fields);
            return reply;
        }
        if (answer.kind == 'E' && answer.fields.size() == 1) {
            reply.reason = std::move(answer.fields[0]);
            return reply;
        }
        [[fallthrough]];
    case HelperFrameReader::Result::Garbled:
        (void)Finish(true);
        reply.helperFailed = true;
        reply.reason = "garbled the plugin helper's answer";
        return reply;
    case HelperFrameReader::Result::TimedOut:
        (void)Finish(true);
        reply.helperFailed = true;
        reply.reason = "no answer within the time limit";
        return reply;
    case HelperFrameReader::Result::Closed:
        break;
    }
    reply.helperFailed = true;
    reply.reason = Finish(false);
    return reply;
}

// ---- the helper process ----

namespace {

class LoadedLibraries {
public:
    PluginLibrary* Get(const std::string& path, std::string& reason) {
        // Told apart by exact path: two names that differ in case are two files.
        for (Loaded& loaded : m_loaded) {
            if (loaded.path == path) return &loaded.library;
        }
        PluginLibrary library = PluginLibrary::Open(path, reason);
        if (!library.Loaded()) return nullptr;
        // Loaded before the eviction, so a library that fails to load costs no other one its
        // state. A deque keeps references to the remaining elements valid.
        if (m_loaded.size() >= kMaxLoadedPlugins) m_loaded.pop_front();
        m_loaded.push_back({path, std::move(library)});
        return &m_loaded.back().library;
    }
    void Unload(const std::string& path) {
        std::erase_if(m_loaded, [&](const Loaded& loaded) { return loaded.path == path; });
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> paths;
        for (const Loaded& loaded : m_loaded) paths.push_back(loaded.path);
        return paths;
    }

private:
    struct Loaded {
        std::string path;
        PluginLibrary library;
    };
    std::deque<Loaded> m_loaded;
};

// A plugin is foreign code: an exception that escapes it counts as no answer.
const char* CallInfo(PluginLibrary::InfoFunction function) {
    try {
        return function();
    } catch (...) {
        return nullptr;
    }
}

const char* CallMain(PluginLibrary::MainFunction function, const char* argument) {
    try {
        return function(argument);
    } catch (...) {
        return nullptr;
    }
}

HelperFrame Refuse(std::string reason) { return {'E', {std::move(reason)}}; }

HelperFrame Answer(LoadedLibraries& libraries, const HelperFrame& request) {
    std::string reason;
    switch (request.kind) {
    case 'I': {
        if (request.fields.size() != 1) break;
        const std::string& path = request.fields[0];
        PluginLibrary* library = libraries.Get(path, reason);
        if (!library) return Refuse(reason);
        PluginLibrary::InfoFunction info = library->Info(reason);
        std::string text;
        if (info && !CopyPluginText(CallInfo(info), LANXI_PLUGIN_MAX_INFO, text))
            reason = "info text longer than " + std::to_string(LANXI_PLUGIN_MAX_INFO) + " bytes";
        else if (info)
            return {'K', {std::move(text)}};
        libraries.Unload(path);
        return Refuse(reason);
    }
    case 'M': {
        if (request.fields.size() != 2) break;
        PluginLibrary* library = libraries.Get(request.fields[0], reason);
        if (!library) return Refuse(reason);
        PluginLibrary::MainFunction main = library->Main(reason);
        if (!main) return Refuse(reason);
        std::string text;
        if (!CopyPluginText(CallMain(main, request.fields[1].c_str()), LANXI_PLUGIN_MAX_ANSWER, text))
            return Refuse("answer longer than " + std::to_string(LANXI_PLUGIN_MAX_ANSWER) + " bytes");
        return {'K', {std::move(text)}};
    }
    case 'U':
        if (request.fields.size() != 1) break;
        libraries.Unload(request.fields[0]);
        return {'K', {}};
    case 'L':
        return {'K', libraries.Paths()};
    default:
        break;
    }
    return Refuse("unknown request");
}

}  // namespace

int RunPluginHelper(int fd) {
    // When the robot goes (even killed), its end of the socket closes: end at once, even if a
    // plugin call is stuck on the main thread.
    std::thread([fd] {
        pollfd watch{fd, POLLRDHUP, 0};
        while (poll(&watch, 1, -1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }).detach();
    LoadedLibraries libraries;
    HelperFrameReader reader(fd);
    HelperFrame request;
    while (reader.Next(request, -1) == HelperFrameReader::Result::Ok) {
        if (!WriteAllToSocket(fd, EncodeHelperFrame(Answer(libraries, request)))) break;
    }
    _exit(0);  // no static destructors: a plugin's may be what is broken
}

}  // namespace lanxi
