#pragma once
// The built lanxi-cli as a child process: its standard input and output through pipes,
// signals, and waits with a deadline that say what they wanted when they run out.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lanxi::test {

class CliProcess {
public:
    // Starts `program` with `args` in `workDir`; `env` replaces the named variables of this
    // process's environment (an empty value removes the variable).
    CliProcess(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
               const std::map<std::string, std::string>& env);
    ~CliProcess();  // kills the child if it still runs
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    void WriteLine(const std::string& line);
    void CloseInput();
    void Signal(int signal);

    // Waits until standard output holds `text` after offset `from`; returns the offset just
    // past it, or npos with `why` saying what was wanted and what came.
    std::size_t WaitForOutput(const std::string& text, std::chrono::milliseconds deadline, std::string& why,
                              std::size_t from = 0);
    // The exit code, or -1 (with `why`) when the process has not ended by the deadline or
    // ended by a signal.
    int WaitForExit(std::chrono::milliseconds deadline, std::string& why);
    std::string Output() const;

private:
    void ReadOutput();

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_outputClosed = false;
    bool m_exited = false;
    int m_status = 0;
};

// A fresh empty folder under the system's temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }
    // Writes bytes to a file below the folder, creating its folders.
    void Write(const std::string& relative, const std::string& bytes) const;

private:
    std::string m_path;
};

}  // namespace lanxi::test
