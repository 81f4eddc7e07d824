#include "plugin_host/serve.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "lanxi/plugin.h"
#include "plugins/helper_wire.h"
#include "plugins/library.h"

namespace lanxi {

namespace {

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

HelperFrame Refuse(std::string reason) { return {0, 'E', {std::move(reason)}}; }

}  // namespace

LoadedPlugins::Loaded* LoadedPlugins::Get(const std::string& path, std::string& reason) {
    // Told apart by exact path: two names that differ in case are two files.
    for (Loaded& loaded : m_loaded) {
        if (loaded.path == path) return &loaded;
    }
    PluginLibrary library = m_open(path, reason);
    if (!library.Loaded()) return nullptr;
    // Loaded before the eviction, so a library that fails to load costs no other one its
    // state. A deque keeps references to the remaining elements valid.
    if (m_loaded.size() >= kMaxLoadedPlugins) m_loaded.pop_front();
    m_loaded.push_back({path, std::move(library), nullptr});
    return &m_loaded.back();
}

void LoadedPlugins::Unload(const std::string& path) {
    std::erase_if(m_loaded, [&](const Loaded& loaded) { return loaded.path == path; });
}

std::vector<std::string> LoadedPlugins::Paths() const {
    std::vector<std::string> paths;
    for (const Loaded& loaded : m_loaded) paths.push_back(loaded.path);
    return paths;
}

HelperFrame AnswerHelperRequest(LoadedPlugins& libraries, const HelperFrame& request) {
    std::string reason;
    switch (request.kind) {
    case 'I': {
        if (request.fields.size() != 1) break;
        const std::string& path = request.fields[0];
        LoadedPlugins::Loaded* loaded = libraries.Get(path, reason);
        if (!loaded) return Refuse(reason);
        PluginLibrary::InfoFunction info = loaded->library.Info(reason);
        std::string text;
        if (info && !CopyPluginText(CallInfo(info), LANXI_PLUGIN_MAX_INFO, text))
            reason = "info text longer than " + std::to_string(LANXI_PLUGIN_MAX_INFO) + " bytes";
        else if (info) return {0, 'K', {std::move(text)}};
        libraries.Unload(path);
        return Refuse(reason);
    }
    case 'M': {
        if (request.fields.size() != 2) break;
        LoadedPlugins::Loaded* loaded = libraries.Get(request.fields[0], reason);
        if (!loaded) return Refuse(reason);
        if (!loaded->main) loaded->main = loaded->library.Main(reason);
        PluginLibrary::MainFunction main = loaded->main;
        if (!main) return Refuse(reason);
        std::string text;
        if (!CopyPluginText(CallMain(main, request.fields[1].c_str()), LANXI_PLUGIN_MAX_ANSWER, text))
            return Refuse("answer longer than " + std::to_string(LANXI_PLUGIN_MAX_ANSWER) + " bytes");
        return {0, 'K', {std::move(text)}};
    }
    case 'U':
        if (request.fields.size() != 1) break;
        libraries.Unload(request.fields[0]);
        return {0, 'K', {}};
    case 'L':
        return {0, 'K', libraries.Paths()};
    default:
        break;
    }
    return Refuse("unknown request");
}

namespace {

// A record of getdents64: inode (8 bytes), offset (8), record length (2), type (1), name.
constexpr std::size_t kDirentLength = 16;
constexpr std::size_t kDirentName = 19;

struct ProcessLine {
    pid_t pid = 0;
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
};

// Fields 3 to 5 of /proc/PID/stat; the name before them may hold anything but ends at the last ')'.
bool ReadProcessLine(const char* pidText, ProcessLine& line) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pidText);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* close = std::strrchr(text, ')');
    int parent = 0, group = 0;
    char state = 0;
    if (!close || std::sscanf(close + 1, " %c %d %d", &state, &parent, &group) != 3) return false;
    line = {static_cast<pid_t>(std::atoi(pidText)), state, parent, group};
    return true;
}

[[noreturn]] void EndHelper() {
    // The reader and the watcher may both find the socket closed: the first one ends things.
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;) pause();
    }
    EndDescendants();
    _exit(0);  // no static destructors: a plugin's may be what is broken
}

}  // namespace

void EndDescendants() {
    const pid_t self = getpid();
    const bool leader = getpgrp() == self;
    // A descendant that left the group is found once its parent is gone: then it is an orphan,
    // and orphans come to this process, the subreaper. Each pass kills what it finds. No memory
    // is allocated here: a stuck plugin may hold the allocator's lock.
    for (int pass = 0; pass < 500; ++pass) {
        bool found = false;
        int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc >= 0) {
            alignas(8) char entries[8192];
            long n;
            while ((n = syscall(SYS_getdents64, proc, entries, sizeof entries)) > 0) {
                for (long at = 0; at < n;) {
                    unsigned short length = 0;
                    std::memcpy(&length, entries + at + kDirentLength, sizeof length);
                    const char* name = entries + at + kDirentName;
                    at += length;
                    if (length == 0) break;
                    if (name[0] < '1' || name[0] > '9') continue;
                    ProcessLine line;
                    if (!ReadProcessLine(name, line) || line.pid == self) continue;
                    if (line.parent != self && !(leader && line.group == self)) continue;
                    found = true;
                    if (line.state != 'Z') kill(line.pid, SIGKILL);
                }
            }
            close(proc);
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {}
        if (!found) return;
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

void RunPluginHelper(int fd) {
    // When the robot closes its end (or is gone, even killed), end at once, even if a plugin
    // call is stuck on the main thread.
    std::thread([fd] {
        pollfd watch{fd, POLLRDHUP, 0};
        while (poll(&watch, 1, -1) < 0 && errno == EINTR) {}
        EndHelper();
    }).detach();
    LoadedPlugins libraries;
    HelperFrameReader reader(fd, kMaxHelperRequest);
    HelperFrame request;
    while (reader.Next(request, -1) == HelperFrameReader::Result::Ok) {
        HelperFrame answer = AnswerHelperRequest(libraries, request);
        answer.sequence = request.sequence;
        if (!WriteAllToSocket(fd, EncodeHelperFrame(answer))) break;
    }
    EndHelper();
}

}  // namespace lanxi
