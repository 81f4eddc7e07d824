// lanxi-plugin-host: the process in which the robot's plugins run. The robot starts it with
// its end of a socket pair on file descriptor 3; it is not meant to be started by hand.
#include <cstdio>

#include <sys/resource.h>
#include <sys/stat.h>

#include "plugins/helper.h"

int main() {
    struct stat status {};
    if (fstat(lanxi::kPluginHelperFd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        std::fprintf(stderr, "lanxi-plugin-host runs the robot's plugins; the robot starts it itself.\n");
        return 2;
    }
    // A crashing plugin costs one message; it should not also leave a core file each time.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    return lanxi::RunPluginHelper(lanxi::kPluginHelperFd);
}
