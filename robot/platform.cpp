/*
 * Starts a program from a command line without waiting for it, and reads the local time of day.
 */
#include "robot/platform.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "robot/system_config.h"

extern char** environ;

namespace lanxi {

FileResult SpawnProgramStarter::StartProgram(const std::string& commandLine) {
    std::vector<std::string> words = SplitCommandWords(commandLine);
    if (words.empty()) return {false, "no command in \"" + commandLine + "\""};
    for (std::string& word : words) word = DiskName(word);  // program arguments are UTF-8 here
    // The argv pointers point into `words`, which lives until the spawn call has returned.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp searches PATH for the first word and returns its error number instead of
    // setting errno.
    int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) return {false, "cannot start " + words[0] + ": " + std::strerror(error)};
    // Nobody waits for the program; a small thread reaps it so it leaves no zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {true, {}};
}

TimeOfDay SystemClock::LocalTimeOfDay() {
    std::time_t now = std::time(nullptr);
    // localtime_r fills this local struct, not the shared one that localtime returns.
    std::tm local{};
    ::localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace lanxi
