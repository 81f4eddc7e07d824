#pragma once
// The helper's half of the plugin protocol (the robot's half is plugins/helper.h): loads the
// plugin libraries, calls their two exports and answers the robot over the socket.

namespace lanxi {

// Answers requests on `fd` until the robot closes it, then ends every process the plugins
// started and the helper itself. Never returns.
[[noreturn]] void RunPluginHelper(int fd);

// Kills every descendant of this process: its process group and the orphans it reaps as
// subreaper, pass after pass until none is left (or a bound of passes is reached).
void EndDescendants();

}  // namespace lanxi
