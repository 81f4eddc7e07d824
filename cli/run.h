#pragma once

namespace lanxi {

// The whole terminal robot: command line, sign-in, start-up, commands, close. Returns the
// exit code when it ends without a close (a bad command line, a failed sign-in).
int RunCli(int argc, char** argv);

}  // namespace lanxi
