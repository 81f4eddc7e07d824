#pragma once
// A program the benches start as a child: its standard input a pipe (to type "quit"), its
// output to /dev/null, its errors to a log file; stopped by that line or by signals.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace lanxi::bench {

struct Child {
    pid_t pid = -1;
    int input = -1;  // the write end of its standard input
};

inline Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& folder,
                   const std::string& log) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    child.input = pipeFds[1];
    return child;
}

inline bool WaitExit(pid_t pid, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Types `quitLine` (none: no line) and waits for the exit, then SIGTERM, then SIGKILL.
inline void End(Child& child, const char* quitLine) {
    if (child.pid <= 0) return;
    if (quitLine) (void)!write(child.input, quitLine, std::strlen(quitLine));
    if (!quitLine || !WaitExit(child.pid, std::chrono::seconds(15))) {
        kill(child.pid, SIGTERM);
        if (!WaitExit(child.pid, std::chrono::seconds(5))) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
    }
    close(child.input);
    child.pid = -1;
}

}  // namespace lanxi::bench
