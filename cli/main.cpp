#include <malloc.h>

#include "cli/run.h"

int main(int argc, char** argv) {
    // One allocator arena for every thread: the robot's threads mostly wait on the network,
    // and an arena per thread only keeps memory resident that no one uses.
    mallopt(M_ARENA_MAX, 1);
    return lanxi::RunCli(argc, argv);
}
