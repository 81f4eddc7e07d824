// One plugin call through the helper process against the same call made in-process and
// against a bare socket-pair round trip to a forked echo process, all in the same run: the
// price of keeping a broken plugin away from the robot, and how much of it any two processes
// would pay. Every answer is checked; the run ends with code 1 when an answer is wrong or a
// goal is missed.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "lanxi/plugin.h"
#include "plugins/helper.h"
#include "plugins/library.h"

namespace {

constexpr double kGoalMedianUs = 30;
constexpr double kGoalP99Us = 100;

double NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Per round of `calls` calls: the median and the 99th percentile of one call's time. Each
// figure is the median over the rounds, in microseconds, so that a round disturbed by the
// rest of a shared machine moves neither.
struct Timing {
    double median = 0;
    double p99 = 0;
};

constexpr int kRounds = 15;
constexpr int kCalls = 2000;

template <typename Call>
Timing TimePerCall(Call call) {
    std::vector<double> medians, p99s, one(static_cast<std::size_t>(kCalls));
    for (int round = 0; round < kRounds; ++round) {
        for (double& took : one) {
            double start = NowUs();
            call();
            took = NowUs() - start;
        }
        std::sort(one.begin(), one.end());
        medians.push_back(one[one.size() / 2]);
        p99s.push_back(one[one.size() * 99 / 100]);
    }
    std::sort(medians.begin(), medians.end());
    std::sort(p99s.begin(), p99s.end());
    return {medians[medians.size() / 2], p99s[p99s.size() / 2]};
}

bool ReadFull(int fd, char* into, std::size_t size) {
    while (size > 0) {
        ssize_t n = read(fd, into, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteFull(int fd, const char* from, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, from, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The floor: a forked process that reads a request of the helper's size from a socket pair
// and writes back an answer of the helper's size, nothing else.
class BareEcho {
public:
    BareEcho(std::size_t request, std::size_t answer) : m_request(request, 'q'), m_answer(answer, 'a') {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        m_in.resize(std::max(request, answer));  // the child reads into its copy
        m_pid = fork();
        if (m_pid == 0) {
            close(ends[0]);
            while (ReadFull(ends[1], m_in.data(), request) && WriteFull(ends[1], m_answer.data(), m_answer.size())) {}
            _exit(0);
        }
        close(ends[1]);
        m_fd = ends[0];
        m_in.resize(answer);
    }
    ~BareEcho() {
        if (m_fd >= 0) close(m_fd);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    bool RoundTrip() {
        return m_fd >= 0 && WriteFull(m_fd, m_request.data(), m_request.size()) &&
               ReadFull(m_fd, m_in.data(), m_in.size()) && m_in == m_answer;
    }

private:
    std::string m_request, m_answer, m_in;
    int m_fd = -1;
    pid_t m_pid = -1;
};

// The answer as printable ASCII: its GBK bytes written as \xNN, so the terminal shows them.
std::string Visible(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        out += c >= 0x20 && c < 0x7f && c != '\\' ? std::string(1, static_cast<char>(c)) : std::string(escaped);
    }
    return out;
}

}  // namespace

// bench_plugins [HELPER]: HELPER is the helper program to run, by default the one built here
// (another build's, to set two versions side by side).
int main(int argc, char** argv) {
    const std::string plugin = std::string(LANXI_BINARY_DIR) + "/examples/plugin/echo.zrp.so";
    const std::string argument = " 今天天气不错";
    const std::string expected = "复读：" + argument;
    std::string reason;
    lanxi::PluginLibrary library = lanxi::PluginLibrary::Open(plugin, reason);
    lanxi::PluginLibrary::MainFunction main = library.Loaded() ? library.Main(reason) : nullptr;
    if (!main) {
        std::fprintf(stderr, "cannot load %s: %s\n", plugin.c_str(), reason.c_str());
        return 1;
    }
    // The frames the helper reads and writes for this call: length, sequence, kind, and each
    // field with its length. Forked before the helper starts, so it holds none of its ends.
    BareEcho bare(4 + 4 + 1 + 4 + plugin.size() + 4 + argument.size(), 4 + 4 + 1 + 4 + expected.size());
    lanxi::PluginHelper helper(argc > 1 ? argv[1] : LANXI_PLUGIN_HOST_PROGRAM);
    long wrong = 0;
    std::string wrongAnswer;
    auto check = [&](bool ok, const std::string& answer) {
        if (ok && answer == expected) return;
        if (wrong++ == 0) wrongAnswer = ok ? answer : "(no answer)";
    };
    auto viaHelper = [&] {
        auto reply = helper.Call('M', {plugin, argument}, lanxi::MonotonicMs() + 2000);
        if (!reply.ok) {
            std::fprintf(stderr, "helper call failed: %s\n", reply.reason.c_str());
            std::exit(1);
        }
        check(reply.fields.size() == 1, reply.fields.empty() ? std::string() : reply.fields[0]);
    };
    viaHelper();  // started and the library loaded before the clock runs

    std::string answer;
    const Timing inProcess = TimePerCall([&] {
        bool ok = lanxi::CopyPluginText(main(argument.c_str()), LANXI_PLUGIN_MAX_ANSWER, answer);
        check(ok, answer);
    });
    long bareFailures = 0;
    // The floor and the helper alternate round by round so that both see the same machine.
    Timing floor, roundTrip;
    {
        std::vector<Timing> floors, trips;
        for (int pass = 0; pass < 3; ++pass) {
            floors.push_back(TimePerCall([&] { bareFailures += bare.RoundTrip() ? 0 : 1; }));
            trips.push_back(TimePerCall(viaHelper));
        }
        auto middle = [](std::vector<Timing> all, double Timing::*field) {
            std::sort(all.begin(), all.end(),
                      [field](const Timing& a, const Timing& b) { return a.*field < b.*field; });
            return all[all.size() / 2].*field;
        };
        floor = {middle(floors, &Timing::median), middle(floors, &Timing::p99)};
        roundTrip = {middle(trips, &Timing::median), middle(trips, &Timing::p99)};
    }
    std::printf("one plugin call, %d rounds of %d calls (median of the rounds; for the two\n", kRounds, kCalls);
    std::printf("cross-process rows the middle of three alternating passes):   median       p99\n");
    std::printf("  in-process:                                              %8.3f us %8.3f us\n", inProcess.median,
                inProcess.p99);
    std::printf("  bare socket-pair round trip to a forked process (floor): %8.3f us %8.3f us\n", floor.median,
                floor.p99);
    std::printf("  via the helper process:                                  %8.3f us %8.3f us\n", roundTrip.median,
                roundTrip.p99);
    std::printf("  the helper above the floor: %.3f us median; goals: median <= %.0f us, p99 <= %.0f us\n",
                roundTrip.median - floor.median, kGoalMedianUs, kGoalP99Us);

    int status = 0;
    if (wrong > 0) {
        std::printf("FAIL: %ld answers differ from \"%s\" (first: \"%s\")\n", wrong, Visible(expected).c_str(),
                    Visible(wrongAnswer).c_str());
        status = 1;
    }
    if (bareFailures > 0) {
        std::printf("FAIL: %ld bare round trips went wrong\n", bareFailures);
        status = 1;
    }
    if (roundTrip.median > kGoalMedianUs) {
        std::printf("FAIL: median %.3f us above the goal of %.0f us\n", roundTrip.median, kGoalMedianUs);
        status = 1;
    }
    if (roundTrip.p99 > kGoalP99Us) {
        std::printf("FAIL: p99 %.3f us above the goal of %.0f us\n", roundTrip.p99, kGoalP99Us);
        status = 1;
    }
    if (status == 0) std::printf("ok: every answer right, both goals met\n");
    return status;
}
