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

// Median of `rounds` rounds of `calls` calls each, in microseconds per call.
template <typename Call>
double MicrosecondsPerCall(Call call, int rounds = 15, int calls = 2000) {
    std::vector<double> perCall;
    for (int round = 0; round < rounds; ++round) {
        double start = NowUs();
        for (int i = 0; i < calls; ++i) call();
        perCall.push_back((NowUs() - start) / calls);
    }
    std::sort(perCall.begin(), perCall.end());
    return perCall[perCall.size() / 2];
}

}  // namespace

int main() {
    const std::string plugin = std::string(LANXI_BINARY_DIR) + "/examples/plugin/echo.zrp.so";
    const std::string argument = " 今天天气不错";
    std::string reason;
    lanxi::PluginLibrary library = lanxi::PluginLibrary::Open(plugin, reason);
    lanxi::PluginLibrary::MainFunction main = library.Loaded() ? library.Main(reason) : nullptr;
    if (!main) {
        std::fprintf(stderr, "cannot load %s: %s\n", plugin.c_str(), reason.c_str());
        return 1;
    }
    lanxi::PluginHelper helper(LANXI_PLUGIN_HOST_PROGRAM);
    auto viaHelper = [&] {
        auto reply = helper.Call('M', {plugin, argument}, lanxi::MonotonicMs() + 2000);
        if (!reply.ok) {
            std::fprintf(stderr, "helper call failed: %s\n", reply.reason.c_str());
            std::exit(1);
        }
    };
    viaHelper();  // started and the library loaded before the clock runs

    std::string answer;
    const double inProcess = MicrosecondsPerCall([&] {
        (void)lanxi::CopyPluginText(main(argument.c_str()), LANXI_PLUGIN_MAX_ANSWER, answer);
    });
    const double roundTrip = MicrosecondsPerCall(viaHelper);
    std::printf("plugin call in-process:         %8.3f us\n", inProcess);
    std::printf("plugin call via helper process: %8.3f us  (%.0fx the in-process call; the aim is at most 50 us)\n",
                roundTrip, roundTrip / inProcess);
    return 0;
}
