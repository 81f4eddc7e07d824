// One plugin call through the helper process against the same call made in-process, in the
// same run: the price of keeping a broken plugin away from the robot.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <time.h>

#include "lanxi/plugin.h"
#include "plugins/helper.h"
#include "plugins/library.h"

namespace {

double NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Per round of `calls` calls: the median and the 99th percentile of one call's time. Each
// figure is the median over `rounds` rounds, in microseconds, so that a round disturbed by
// the rest of a shared machine moves neither.
struct Timing {
    double median = 0;
    double p99 = 0;
};

template <typename Call>
Timing TimePerCall(Call call, int rounds = 15, int calls = 2000) {
    std::vector<double> medians, p99s, one(static_cast<std::size_t>(calls));
    for (int round = 0; round < rounds; ++round) {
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

}  // namespace

// bench_plugins [HELPER]: HELPER is the helper program to run, by default the one built here
// (another build's, to set two versions side by side).
int main(int argc, char** argv) {
    const std::string plugin = std::string(LANXI_BINARY_DIR) + "/examples/plugin/echo.zrp.so";
    const std::string argument = " 今天天气不错";
    std::string reason;
    lanxi::PluginLibrary library = lanxi::PluginLibrary::Open(plugin, reason);
    lanxi::PluginLibrary::MainFunction main = library.Loaded() ? library.Main(reason) : nullptr;
    if (!main) {
        std::fprintf(stderr, "cannot load %s: %s\n", plugin.c_str(), reason.c_str());
        return 1;
    }
    lanxi::PluginHelper helper(argc > 1 ? argv[1] : LANXI_PLUGIN_HOST_PROGRAM);
    auto viaHelper = [&] {
        auto reply = helper.Call('M', {plugin, argument}, lanxi::MonotonicMs() + 2000);
        if (!reply.ok) {
            std::fprintf(stderr, "helper call failed: %s\n", reply.reason.c_str());
            std::exit(1);
        }
    };
    viaHelper();  // started and the library loaded before the clock runs

    std::string answer;
    const Timing inProcess =
        TimePerCall([&] { (void)lanxi::CopyPluginText(main(argument.c_str()), LANXI_PLUGIN_MAX_ANSWER, answer); });
    const Timing roundTrip = TimePerCall(viaHelper);
    std::printf("one plugin call, medians of 15 rounds of 2000 calls:   median       p99\n");
    std::printf("  in-process:                                       %8.3f us %8.3f us\n", inProcess.median,
                inProcess.p99);
    std::printf("  via the helper process:                           %8.3f us %8.3f us\n", roundTrip.median,
                roundTrip.p99);
    std::printf(
        "  the helper's median is %.0fx the in-process one; the aim is a median under 30 us and a p99"
        " under 100 us\n",
        roundTrip.median / inProcess.median);
    return 0;
}
