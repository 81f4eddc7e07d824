/*
 * Linux implementations of starting a program and reading the local time of day, plus the
 * shell-like splitter. StartProgram splits the GBK command line with SplitCommandWords and
 * converts each word with DiskName. It then runs the words with posix_spawnp under default signal
 * settings, and a detached thread reaps the child.
 */
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/text.h"

extern char** environ;

namespace lanxi {

FileResult SpawnProgramStarter::StartProgram(const std::string& commandLine) {
    std::vector<std::string> words = SplitCommandWords(commandLine);
    // A blank line or an unclosed quote gives no words.
    if (words.empty()) return {false, "no command in \"" + commandLine + "\""};
    for (std::string& word : words) word = DiskName(word);  // program arguments are UTF-8 here
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    // argv points into the strings in `words`, which must outlive posix_spawnp; the list ends with
    // a null pointer.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The robot blocks SIGINT and SIGTERM in its threads and ignores SIGPIPE; a started
    // program (the game launcher) gets the default mask and dispositions, so that Ctrl-C
    // and a broken pipe work on it as on any program.
    posix_spawnattr_t attributes;
    if (int error = ::posix_spawnattr_init(&attributes); error != 0)
        return {false, "cannot start " + words[0] + ": " + std::strerror(error)};
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int error = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) return {false, "cannot start " + words[0] + ": " + std::strerror(error)};
    // Nobody waits for the program; a small thread reaps it so it leaves no zombie.
    std::thread([pid] {
        int status = 0;
        // Retries only on EINTR; any other error ends the thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {true, {}};
}

TimeOfDay SystemClock::LocalTimeOfDay() {
    std::time_t now = std::time(nullptr);
    // localtime_r fills `local` rather than a shared static buffer.
    std::tm local{};
    ::localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

std::vector<std::string> SplitCommandWords(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    std::size_t pos = 0;
    const std::size_t size = commandLine.size();
    while (pos < size) {
        // A GBK character is taken whole: its second byte may be a backslash or a quote.
        std::size_t width = GbkCharLength(commandLine, pos);
        if (width == 2) {
            word.append(commandLine, pos, 2);
            inWord = true;
            pos += 2;
            continue;
        }
        char c = commandLine[pos];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Runs of blanks give no empty words because inWord is false, while a quoted "" sets
            // inWord: `a "" b` gives {"a", "", "b"}.
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++pos;
        } else if (c == '\'') {
            std::size_t close = commandLine.find('\'', pos + 1);
            if (close == std::string::npos) return {};
            word.append(commandLine, pos + 1, close - pos - 1);
            inWord = true;
            pos = close + 1;
        } else if (c == '"') {
            inWord = true;
            ++pos;
            for (;;) {
                if (pos >= size) return {};
                std::size_t w = GbkCharLength(commandLine, pos);
                if (w == 2) {
                    word.append(commandLine, pos, 2);
                    pos += 2;
                    continue;
                }
                char d = commandLine[pos];
                if (d == '"') {
                    ++pos;
                    break;
                }
                // Only these four characters are escapable; `"x\y"` keeps x\y, while `"x\"y"`
                // gives x"y.
                if (d == '\\' && pos + 1 < size &&
                    (commandLine[pos + 1] == '"' || commandLine[pos + 1] == '\\' ||
                     commandLine[pos + 1] == '$' || commandLine[pos + 1] == '`')) {
                    word += commandLine[pos + 1];
                    pos += 2;
                    continue;
                }
                word += d;
                ++pos;
            }
        } else if (c == '\\') {
            // A trailing backslash appends nothing and moves pos past the end, so "a\" gives
            // {"a"}.
            if (pos + 1 < size) word += commandLine[pos + 1];
            inWord = true;
            pos += 2;
        } else {
            word += c;
            inWord = true;
            ++pos;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace lanxi
