// lanxi-plugin-host: the process in which the robot's plugins run. The robot starts it with
// its end of a socket pair on file descriptor 3; it is not meant to be started by hand.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plugin_host/serve.h"
#include "plugins/helper_wire.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LANXI_HOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LANXI_HOST_SANITIZED 1
#endif
#endif

// Standard input is /dev/null whoever started us: a plugin never reads what was typed for
// the robot. Standard output and error stay as given (the robot's log pipes), or /dev/null.
void SettleStandardDescriptors() {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    dup2(null, STDIN_FILENO);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) < 0) dup2(null, fd);
    }
    if (null > STDERR_FILENO) close(null);
}

// Plugins get the signals as a fresh program has them, whatever the robot blocked or ignored.
void DefaultSignals() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal :
         {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP, SIGTTIN, SIGTTOU}) {
        std::signal(signal, SIG_DFL);
    }
}

bool LimitMemory(int argc, char** argv) {
    const std::string_view prefix = lanxi::kPluginHelperMemoryOption;
    for (int i = 1; i < argc; ++i) {
        if (!std::string_view(argv[i]).starts_with(prefix)) continue;
        const char* digits = argv[i] + prefix.size();
        char* end = nullptr;
        errno = 0;
        unsigned long long bytes = std::strtoull(digits, &end, 10);
        if (errno == 0 && (end == digits || *end != '\0' || bytes == 0)) errno = EINVAL;
        if (errno != 0) return false;
#ifdef LANXI_HOST_SANITIZED
        // A sanitizer reserves terabytes of address space for its shadow before main: any bound
        // would fail every later mapping. Sanitized builds run their plugins unbounded.
        (void)bytes;
#else
        rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
#endif
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: nothing the robot left open, by mistake or not, reaches a plugin.
    close_range(lanxi::kPluginHelperFd + 1, ~0U, 0);
    struct stat status {};
    if (fstat(lanxi::kPluginHelperFd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        std::fprintf(stderr, "lanxi-plugin-host runs the robot's plugins; the robot starts it itself.\n");
        return 2;
    }
    fcntl(lanxi::kPluginHelperFd, F_SETFD, FD_CLOEXEC);
    SettleStandardDescriptors();
    DefaultSignals();
    // A crashing plugin costs one message; it should not also leave a core file each time.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (!LimitMemory(argc, argv)) {
        std::fprintf(stderr, "lanxi-plugin-host: the memory limit could not be set: %s\n", std::strerror(errno));
        return 2;
    }
    // Processes a plugin starts and leaves behind come to us, so they can be ended with us.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    lanxi::RunPluginHelper(lanxi::kPluginHelperFd);
}
