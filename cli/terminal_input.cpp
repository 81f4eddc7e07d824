/*
 * Reads lines from standard input for commands, the account and secrets, dropping one trailing CR
 * so CR LF input compares like LF input. ReadSecretLine runs the same read inside an EchoOff guard
 * that switches terminal echo off for its lifetime.
 */
#include "cli/terminal_input.h"

#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace lanxi {

namespace {

// Restores the terminal's settings however the read ends.
class EchoOff {
public:
    EchoOff() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // m_active is true only when the settings really changed, so the destructor restores
        // nothing and prints no newline when stdin is no terminal or tcsetattr failed; TCSAFLUSH
        // also drops input typed before the switch.
        m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (!m_active) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
        std::cout << std::endl;  // the typed Enter was not echoed
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

}  // namespace

std::optional<std::string> ReadInputLine() {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::string> ReadSecretLine() {
    EchoOff echoOff;
    return ReadInputLine();
}

}  // namespace lanxi
