/*
 * Runs a program as a child process, sending lines to its standard input through one pipe and
 * collecting its standard output from another on a background reader thread. The constructor
 * spawns the child with a chosen working folder and environment, then starts the reader. The
 * reader appends to a shared output string under a mutex and wakes waiters through a condition
 * variable. WaitForOutput and WaitForExit block on that shared state until a deadline and fill a
 * reason string when they give up. The destructor kills a child that WaitForExit has not reaped,
 * closes input, joins the reader and closes the output pipe. TempFolder makes a unique folder
 * under the system temporary folder and removes it with its contents when destroyed.
 */
#include "cli_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lanxi::test {

namespace {

// Keeps the text from `from` onward, clamped to the text's length so a `from` past the end yields
// an empty string. Past 4000 characters only the last 4000 are kept behind "...": 4500 characters
// become "..." plus the final 4000.
std::string Tail(const std::string& text, std::size_t from) {
    std::string shown = text.substr(std::min(from, text.size()));
    if (shown.size() > 4000) shown = "..." + shown.substr(shown.size() - 4000);
    return shown;
}

}  // namespace

CliProcess::CliProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                       const std::map<std::string, std::string>& env) {
    int in[2], out[2];
    // Both pipes are close-on-exec, so the child keeps only the ends that are duplicated onto its
    // standard input and output. If either pipe fails, the object stays unstarted with m_pid at
    // -1.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> envStrings;
    // Copies this process's environment, leaving out every name that `env` lists. An entry without
    // '=' is taken whole as its name, because find returns npos.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        if (!env.count(name)) envStrings.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (!value.empty()) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    // envp and argv point into envStrings, programCopy and argsCopy, so these must live until
    // posix_spawn returns. The copies exist because non-const data() gives the char* that the
    // spawn arrays need.
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programCopy = program;
    std::vector<std::string> argsCopy = args;
    argv.push_back(programCopy.data());
    for (std::string& arg : argsCopy) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    // The child must not inherit a blocked SIGINT/SIGTERM from a test thread.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The empty mask is applied only with POSIX_SPAWN_SETSIGMASK set; without the flag the child
    // keeps the spawning thread's mask.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends at once. Without this, the parent's copy of out[1] would
    // keep the read end from ever seeing end-of-file after the child exits.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return;
    }
    m_pid = pid;
    m_stdin = in[1];
    m_stdout = out[0];
    // The reader starts only after the descriptors are stored, because it reads m_stdout through
    // `this`.
    m_reader = std::thread([this] { ReadOutput(); });
}

CliProcess::~CliProcess() {
    // m_exited is set only once WaitForExit has reaped the child. Otherwise the child is killed
    // and reaped here, so it leaves no zombie and its end of the pipe closes before the join
    // below.
    if (m_pid > 0) {
        bool exited;
        {
            std::lock_guard lock(m_mutex);
            exited = m_exited;
        }
        if (!exited) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    CloseInput();
    // m_stdout is closed only after the join, since the reader keeps reading it until then.
    if (m_reader.joinable()) m_reader.join();
    if (m_stdout >= 0) close(m_stdout);
}

void CliProcess::ReadOutput() {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(m_stdout, buffer, sizeof buffer);
        // An interrupted read is retried. End-of-file or any other error marks the output closed
        // and ends the thread, which releases waiters whose predicates check m_outputClosed.
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(m_mutex);
        if (n <= 0) {
            m_outputClosed = true;
            m_changed.notify_all();
            return;
        }
        m_output.append(buffer, static_cast<std::size_t>(n));
        m_changed.notify_all();
    }
}

void CliProcess::WriteLine(const std::string& line) {
    // Does nothing once input is closed or was never opened. The loop resends the remainder
    // because write may take only part of the line; a failed write drops the rest without a
    // report.
    if (m_stdin < 0) return;
    std::string data = line + "\n";
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = write(m_stdin, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void CliProcess::CloseInput() {
    if (m_stdin >= 0) close(m_stdin);
    // Resetting to -1 makes a second call, such as the one in the destructor, do nothing.
    m_stdin = -1;
}

void CliProcess::Signal(int signal) {
    if (m_pid > 0) kill(m_pid, signal);
}

std::size_t CliProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds deadline, std::string& why,
                                      std::size_t from) {
    std::unique_lock lock(m_mutex);
    std::size_t at = std::string::npos;
    // The predicate runs under the lock once at the start and on every wake, searching from `from`
    // each time. It also stops on closed output, so an ended child does not wait out the deadline.
    // For example, output "ready>" with text "ready" and from 0 gives at 0 and returns 5.
    bool found = m_changed.wait_for(lock, deadline, [&] {
        at = m_output.find(text, from);
        return at != std::string::npos || m_outputClosed;
    });
    // wait_for returns the predicate's last value, so found with at still npos means the output
    // closed without the text.
    if (found && at != std::string::npos) return at + text.size();
    why = "Wanted on standard output: \"" + text + "\"" + (m_outputClosed ? " (output closed)" : " (deadline passed)") +
          "\nGot:\n" + Tail(m_output, from);
    return std::string::npos;
}

int CliProcess::WaitForExit(std::chrono::milliseconds deadline, std::string& why) {
    // Polls waitpid with WNOHANG every 20 ms instead of blocking, so the deadline can end the
    // wait.
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            std::unique_lock lock(m_mutex);
            // The reader may not have taken the last of the pipe yet: what the process wrote
            // before it exited belongs to its output. A descendant still holding the pipe open
            // costs at most a few seconds here.
            m_changed.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::seconds(5)),
                                 [this] { return m_outputClosed; });
            // Recording the exit keeps the destructor from killing and waiting on a child that is
            // already reaped.
            m_exited = true;
            m_status = status;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // An end by signal gives -1 with the signal number in `why`, together with the whole
            // output trimmed by Tail.
            why = "Wanted a normal exit; ended by signal " + std::to_string(WTERMSIG(status)) + "\nOutput:\n" +
                  Tail(m_output, 0);
            return -1;
        }
        if (std::chrono::steady_clock::now() >= end) {
            // Output() takes the mutex itself, so it is called here, where no lock is held.
            why = "Wanted the process to exit before the deadline\nOutput:\n" + Output();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string CliProcess::Output() const {
    std::lock_guard lock(m_mutex);
    return m_output;
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lanxi-e2e-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder. On failure m_path
    // stays empty, and the destructor then removes nothing.
    if (mkdtemp(pattern.data())) m_path = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error_code overload keeps cleanup from throwing out of a destructor.
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

void TempFolder::Write(const std::string& relative, const std::string& bytes) const {
    // The relative name is read as UTF-8. Any missing parent folders are made, and an existing
    // file is truncated and written in binary so the bytes land unchanged.
    std::filesystem::path path = std::filesystem::path(m_path) / std::filesystem::u8path(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lanxi::test
