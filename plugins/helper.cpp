#include "plugins/helper.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/log.h"

extern char** environ;

namespace lanxi {

namespace {

// How long a helper whose socket was closed may take to end its plugins' processes and exit
// before its group is killed.
constexpr int kHelperGraceMs = 200;
// How long a helper whose socket reads end-of-file may take to be seen gone (it crashed or
// exited; the kernel closes the socket a moment before the process is reapable).
constexpr int kHelperOwnEndMs = 200;

void SleepMs(int ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Whether `pid` has ended, without reaping it: while the zombie stays, its process group number
// cannot be taken by another process, so killing the group is safe.
bool Ended(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

bool WaitEnded(pid_t pid, int ms) {
    const long long until = MonotonicMs() + ms;
    while (!Ended(pid)) {
        if (MonotonicMs() >= until) return false;
        SleepMs(1);
    }
    return true;
}

std::string HowItEnded(int status) {
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        const char* name = sigabbrev_np(signal);
        return std::string("crashed with signal ") + std::to_string(signal) +
               (name ? std::string(" (SIG") + name + ")" : "");
    }
    if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
    return "plugin helper ended";
}

// A descriptor of the child's above the ones it is given (0 to 3), so that no dup2 of the
// spawn overwrites another's source, and none lands on its own number with close-on-exec kept.
int AboveChildDescriptors(int fd) {
    if (fd < 0 || fd > kPluginHelperFd) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, kPluginHelperFd + 1);
    close(fd);
    return moved;
}

void CloseAll(std::initializer_list<int> fds) {
    for (int fd : fds) {
        if (fd >= 0) close(fd);
    }
}

}  // namespace

// Carries the helper's standard output and error into the log, one entry per line, at most
// kPluginOutputLinesPerSecond lines a second (the rest counted and reported), on a thread of its
// own so that a plugin that prints a lot never blocks the robot and never fills its pipe.
class HelperOutput {
public:
    HelperOutput(int out, int err) : m_stop(eventfd(0, EFD_CLOEXEC)) {
        m_streams[0].fd = out;
        m_streams[0].level = LogLevel::Info;
        m_streams[1].fd = err;
        m_streams[1].level = LogLevel::Warning;
        m_thread = std::thread([this] { Run(); });
    }
    ~HelperOutput() {
        const std::uint64_t one = 1;
        if (m_stop >= 0) (void)!write(m_stop, &one, sizeof one);
        if (m_thread.joinable()) m_thread.join();
        CloseAll({m_streams[0].fd, m_streams[1].fd, m_stop});
    }
    HelperOutput(const HelperOutput&) = delete;
    HelperOutput& operator=(const HelperOutput&) = delete;

private:
    struct Stream {
        int fd = -1;
        LogLevel level = LogLevel::Info;
        std::string line;
        bool open = true;
    };

    void Run() {
        for (;;) {
            pollfd watch[3] = {{m_streams[0].open ? m_streams[0].fd : -1, POLLIN, 0},
                               {m_streams[1].open ? m_streams[1].fd : -1, POLLIN, 0},
                               {m_stop, POLLIN, 0}};
            if (!m_streams[0].open && !m_streams[1].open) break;
            // Idle, the thread sleeps until the helper writes; with dropped lines still untold it
            // wakes when their second is over, so the count is not held back.
            int wait = -1;
            if (m_dropped > 0) wait = static_cast<int>(std::max(0LL, 1000 - (MonotonicMs() - m_windowStart)));
            int ready = poll(watch, 3, wait);
            if (ready < 0 && errno != EINTR) break;
            if (watch[2].revents) {
                // The helper is gone: take what is left in the pipes, never waiting for more
                // (a straggler of the plugin could hold them open).
                for (Stream& stream : m_streams) Drain(stream);
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (watch[i].revents) Drain(m_streams[i]);
            }
            Report(false);
        }
        for (Stream& stream : m_streams) {
            if (!stream.line.empty()) Take(stream);
        }
        Report(true);
    }

    // Reads what is there now (the read ends are non-blocking).
    void Drain(Stream& stream) {
        char chunk[4096];
        for (int round = 0; round < 64 && stream.open; ++round) {
            ssize_t n = read(stream.fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;
            if (n == 0) {
                stream.open = false;
                return;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (chunk[i] == '\n') {
                    Take(stream);
                } else if (stream.line.size() < kPluginOutputLineBytes) {
                    stream.line.push_back(chunk[i]);
                } else {
                    Take(stream);  // an overlong line is cut into entries
                    stream.line.push_back(chunk[i]);
                }
            }
        }
    }

    void Take(Stream& stream) {
        std::string line = std::move(stream.line);
        stream.line.clear();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const long long now = MonotonicMs();
        if (now - m_windowStart >= 1000) {
            Report(true);
            m_windowStart = now;
            m_taken = 0;
        }
        if (m_taken >= kPluginOutputLinesPerSecond) {
            ++m_dropped;
            return;
        }
        ++m_taken;
        // The log escapes control bytes, so the line can pass for no entry of the robot's own.
        Log(stream.level, "plugins", "plugin output: " + line);
    }

    void Report(bool now) {
        if (m_dropped == 0 || (!now && MonotonicMs() - m_windowStart < 1000)) return;
        Log(LogLevel::Warning, "plugins", std::to_string(m_dropped) + " lines of plugin output dropped");
        m_dropped = 0;
    }

    Stream m_streams[2];
    int m_stop;
    long long m_windowStart = MonotonicMs();
    int m_taken = 0;
    long long m_dropped = 0;
    std::thread m_thread;
};

std::string PluginHelperProgram() {
    if (const char* chosen = std::getenv(kPluginHelperVariable); chosen && *chosen) return chosen;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return kPluginHelperName;
    std::string path(self, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash == std::string::npos ? 0 : slash + 1);
    // Beside the robot in a build tree; an installed robot in bin/ finds it in libexec/lanxi/.
    std::string beside = folder + kPluginHelperName;
    if (access(beside.c_str(), X_OK) == 0) return beside;
    std::string installed = folder + "../libexec/lanxi/" + kPluginHelperName;
    if (access(installed.c_str(), X_OK) == 0) return installed;
    return beside;
}

PluginHelper::PluginHelper(std::string program, std::size_t memoryLimitMb)
    : m_program(program.empty() ? PluginHelperProgram() : std::move(program)), m_memoryLimitMb(memoryLimitMb) {}

PluginHelper::~PluginHelper() { Stop(); }

void PluginHelper::Stop() {
    if (m_pid > 0) (void)Finish(0);
}

bool PluginHelper::Start(std::string& reason) {
    if (access(m_program.c_str(), X_OK) != 0) {
        reason = "plugin helper program not found: " + m_program;
        return false;
    }
    int ends[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0) {
        reason = std::string("no socket pair or pipe for the plugin helper: ") + std::strerror(errno);
        CloseAll({ends[0], ends[1], out[0], out[1], err[0], err[1]});
        return false;
    }
    const int childEnd = AboveChildDescriptors(ends[1]);
    const int outEnd = AboveChildDescriptors(out[1]);
    const int errEnd = AboveChildDescriptors(err[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);

    // The child holds 0 to 3 and nothing else: whatever the robot has open (its connections,
    // libcurl's, its terminal) stays out of reach of the plugins, close-on-exec or not.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outEnd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errEnd, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childEnd, kPluginHelperFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kPluginHelperFd + 1);
    // Default signal mask and dispositions (the terminal robot blocks SIGINT and SIGTERM and
    // ignores SIGPIPE), and a process group of its own that can be killed whole.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::string memoryOption;
    std::vector<char*> argv{m_program.data()};
    if (m_memoryLimitMb > 0) {
        memoryOption =
            kPluginHelperMemoryOption + std::to_string(static_cast<unsigned long long>(m_memoryLimitMb) << 20);
        argv.push_back(memoryOption.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int error = posix_spawn(&pid, m_program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    CloseAll({childEnd, outEnd, errEnd});
    if (error != 0) {
        CloseAll({ends[0], out[0], err[0]});
        reason = "plugin helper not started: " + std::string(std::strerror(error));
        return false;
    }
    m_pid = pid;
    m_fd = ends[0];
    m_reader = HelperFrameReader(m_fd);
    m_output = std::make_unique<HelperOutput>(out[0], err[0]);
    ++m_starts;
    return true;
}

std::string PluginHelper::Finish(int ownEndMs) {
    const bool endedAlone = ownEndMs > 0 && WaitEnded(m_pid, ownEndMs);
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    if (!endedAlone) (void)WaitEnded(m_pid, kHelperGraceMs);
    // Whatever is left of the group (the helper itself, if it did not end; a plugin's children
    // when the helper could not end them) is killed while the group's number is still held.
    kill(-m_pid, SIGKILL);
    kill(m_pid, SIGKILL);
    int status = 0;
    pid_t done;
    do done = waitpid(m_pid, &status, 0);  // it has ended or was just sent SIGKILL
    while (done < 0 && errno == EINTR);
    m_pid = -1;
    m_output.reset();  // what is left in the pipes goes to the log
    return endedAlone && done > 0 ? HowItEnded(status) : std::string();
}

PluginHelper::Reply PluginHelper::Failed(std::string reason, int ownEndMs) {
    Reply reply;
    reply.helperFailed = true;
    std::string how = Finish(ownEndMs);
    reply.reason = how.empty() ? std::move(reason) : std::move(how);
    return reply;
}

PluginHelper::Reply PluginHelper::Call(char kind, std::vector<std::string> fields, long long deadlineMs) {
    std::string earlier;
    // Between two calls the helper has nothing to say: bytes or an end now belong to the last call.
    if (m_pid > 0 && (m_reader.Leftover() > 0 || SocketReadable(m_fd))) {
        char byte;
        const bool wrote = m_reader.Leftover() > 0 || recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
        std::string how = Finish(wrote ? 0 : kHelperOwnEndMs);
        earlier = wrote ? "wrote to the robot after its answer" : how.empty() ? "closed its socket" : how;
    }
    Reply reply;
    if (m_pid <= 0 && !Start(reply.reason)) {
        reply.earlierFailure = std::move(earlier);
        return reply;
    }
    const std::uint32_t sequence = ++m_sequence;
    const std::string request = EncodeHelperFrame({sequence, kind, std::move(fields)});
    if (request.size() - 4 > kMaxHelperRequest) {
        reply.reason = "request longer than the plugin helper takes";
        reply.earlierFailure = std::move(earlier);
        return reply;
    }
    HelperFrame answer;
    HelperFrameReader::Result result = HelperFrameReader::Result::Closed;
    if (WriteAllToSocket(m_fd, request)) result = m_reader.Next(answer, deadlineMs);
    switch (result) {
    case HelperFrameReader::Result::Ok:
        if (answer.sequence != sequence) {
            reply = Failed("garbled the plugin helper's answer: it answered request " +
                           std::to_string(answer.sequence) + ", not " + std::to_string(sequence));
        } else if (m_reader.Leftover() > 0) {
            // Bytes that come later are found before the next request, and put on this call too.
            reply = Failed("garbled the plugin helper's answer: more than one answer");
        } else if (answer.kind == 'K') {
            reply.ok = true;
            reply.fields = std::move(answer.fields);
        } else if (answer.kind == 'E' && answer.fields.size() == 1) {
            reply.reason = std::move(answer.fields[0]);
        } else {
            reply = Failed("garbled the plugin helper's answer: a frame of unknown kind");
        }
        break;
    case HelperFrameReader::Result::Garbled:
        reply = Failed("garbled the plugin helper's answer: a frame that does not parse or is too long");
        break;
    case HelperFrameReader::Result::TimedOut:
        reply = Failed("no answer within the time limit");
        break;
    case HelperFrameReader::Result::Closed:
        // A crash closes the socket: take how the process ended. A plugin that only shut the
        // socket down is killed after the short wait.
        reply = Failed("closed its socket without answering", kHelperOwnEndMs);
        break;
    }
    reply.earlierFailure = std::move(earlier);
    return reply;
}

}  // namespace lanxi
