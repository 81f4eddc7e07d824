#pragma once
// Lines typed on the terminal.

#include <optional>
#include <string>

namespace lanxi {

// One line from standard input without its line end; nullopt at end of input.
std::optional<std::string> ReadInputLine();
// As ReadInputLine, with echo switched off while a terminal is being typed on.
std::optional<std::string> ReadSecretLine();

}  // namespace lanxi
