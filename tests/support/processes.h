#pragma once
// What tests ask of processes they started or that a program under test started.

#include <sys/types.h>

namespace lanxi::test {

// Whether the process is there and not a zombie waiting to be reaped.
bool Running(pid_t pid);

}  // namespace lanxi::test
