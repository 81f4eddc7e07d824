#pragma once
// The platform actions of the robot, each behind a small interface so that tests use
// recording fakes and never start a program, power the machine off or need a display.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files.h"

namespace lanxi {

// Splits a command line into words as a POSIX shell does (blanks separate words; single
// quotes keep everything; double quotes keep everything but \" \\ \$ \`; a backslash outside
// quotes takes the next character), without any expansion. An unclosed quote gives no words.
std::vector<std::string> SplitCommandWords(const std::string& commandLine);

// Starts a program without waiting for it. The command line (GBK) is split into words as a
// shell would and run directly, never through a shell.
class ProgramStarter {
public:
    virtual ~ProgramStarter() = default;
    virtual FileResult StartProgram(const std::string& commandLine) = 0;
};

// Powers the machine off.
class PowerControl {
public:
    virtual ~PowerControl() = default;
    virtual FileResult PowerOff() = 0;
};

// Top-level windows found by their exact title.
class WindowSystem {
public:
    using WindowId = std::uint32_t;
    virtual ~WindowSystem() = default;
    virtual std::optional<WindowId> FindTopLevelWindow(const std::string& title) = 0;
    // Asks the window to close, without waiting; a window gone in between is no error.
    virtual void RequestClose(WindowId window) = 0;
    // False when there is no display to look at, so that no window is ever found.
    virtual bool HasDisplay() const { return true; }
};

struct TimeOfDay {
    int hour = 0, minute = 0, second = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimeOfDay LocalTimeOfDay() = 0;
    // A time that only moves forward, for intervals (rate limits); tests move it by hand.
    virtual std::chrono::steady_clock::time_point SteadyNow() { return std::chrono::steady_clock::now(); }
};

// --- the Linux implementations -----------------------------------------------------------

// posix_spawnp with the program's own environment; the child is reaped in the background.
class SpawnProgramStarter : public ProgramStarter {
public:
    FileResult StartProgram(const std::string& commandLine) override;
};

// Runs the configured power-off command ("systemctl poweroff" by default).
class CommandPowerControl : public PowerControl {
public:
    CommandPowerControl(ProgramStarter& starter, std::string command)
        : m_starter(starter), m_command(std::move(command)) {}
    FileResult PowerOff() override { return m_starter.StartProgram(m_command); }

private:
    ProgramStarter& m_starter;
    std::string m_command;
};

class SystemClock : public Clock {
public:
    TimeOfDay LocalTimeOfDay() override;
};

}  // namespace lanxi
