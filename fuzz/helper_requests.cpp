// What the plugin helper reads from the robot: request frames, each answered as the helper
// answers it. Every path opens this program itself, which carries the two exports of a
// plugin, so loading, calling, evicting and unloading all run without a file on disk.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "expect.h"
#include "lanxi/plugin.h"
#include "plugin_host/serve.h"
#include "plugins/helper_wire.h"

namespace {

std::string g_answer;

lanxi::PluginLibrary OpenSelf(const std::string& path, std::string& reason) {
    // A path starting "missing" stands for a file that is not there.
    if (path.starts_with("missing")) {
        reason = "not a loadable library: no such file";
        return {};
    }
    return lanxi::PluginLibrary::Open("", reason);
}

}  // namespace

// The plugin: its answer is its argument; "null" answers null and "long" a text over the limit.
extern "C" LANXI_PLUGIN_EXPORT const char* info(void) { return "fuzz|1.0|Fuzz|test|fuzz"; }

extern "C" LANXI_PLUGIN_EXPORT const char* plugmain(const char* argument) {
    if (std::strcmp(argument, "null") == 0) return nullptr;
    if (std::strcmp(argument, "long") == 0) g_answer.assign(LANXI_PLUGIN_MAX_ANSWER + 1, 'x');
    else g_answer = argument;
    return g_answer.c_str();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = FuzzText(data, size);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    FUZZ_EXPECT(lanxi::WriteAllToSocket(ends[1], input));
    shutdown(ends[1], SHUT_WR);
    lanxi::LoadedPlugins libraries(&OpenSelf);
    lanxi::HelperFrameReader reader(ends[0], lanxi::kMaxHelperRequest);
    lanxi::HelperFrame request;
    std::size_t at = 0;
    while (reader.Next(request, -1) == lanxi::HelperFrameReader::Result::Ok) {
        std::string again = lanxi::EncodeHelperFrame(request);
        FUZZ_EXPECT(input.substr(at, again.size()) == again);
        at += again.size();
        lanxi::HelperFrame answer = lanxi::AnswerHelperRequest(libraries, request);
        FUZZ_EXPECT(answer.kind == 'K' || (answer.kind == 'E' && answer.fields.size() == 1));
        // Every answer but the list of loaded paths (as long as the robot's paths) fits what the robot takes.
        if (request.kind != 'L') FUZZ_EXPECT(lanxi::EncodeHelperFrame(answer).size() - 4 <= lanxi::kMaxHelperAnswer);
        std::vector<std::string> paths = libraries.Paths();
        FUZZ_EXPECT(paths.size() <= lanxi::kMaxLoadedPlugins);
        FUZZ_EXPECT(std::set<std::string>(paths.begin(), paths.end()).size() == paths.size());
        if (request.kind == 'U' && request.fields.size() == 1)
            FUZZ_EXPECT(std::find(paths.begin(), paths.end(), request.fields[0]) == paths.end());
    }
    close(ends[0]);
    close(ends[1]);
    return 0;
}
