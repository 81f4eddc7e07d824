// GET exchanges per second on loopback, next to plain libcurl loops making the same requests
// (the robot's header lines, the same bytes: checked before anything is measured, a
// difference fails the run) to the same server in the same run. Prints the ratios at the end.
//
// Connections: the robot's exchange runs on a pooled handle, which keeps its connection
// alive for the next exchange; this server closes every connection after its answer, so here
// neither side reuses a connection and every request pays for a new one. What the robot keeps
// is the handle: BM_PlainCurlReused keeps one too, BM_PlainCurlFresh makes one per request.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include "foundation/http.h"
#include "support/raw_http_server.h"

namespace {

using lanxi::test::RawHttpRequest;
using lanxi::test::RawHttpServer;

RawHttpServer& Server() {
    static RawHttpServer server([](const RawHttpRequest&) {
        return RawHttpServer::Answer(200, "{\"retcode\":102,\"errmsg\":\"\"}");
    });
    return server;
}

std::string Url() { return Server().Url("/channel/poll2?clientid=12345678&psessionid=abc&t=1"); }

std::size_t Keep(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The robot's request as the server received it, and its header lines for the plain loops:
// the agent apart (libcurl writes it where the robot's libcurl does), Host left to libcurl.
struct RobotRequest {
    std::string raw, agent;
    std::vector<std::string> lines;
};
RobotRequest g_robot;

bool LearnRobotRequest() {
    lanxi::HttpExchange x;
    x.Url = Url();
    lanxi::Exchange(x);
    std::vector<RawHttpRequest> requests = Server().Requests();
    if (!x.Ok || requests.empty()) return false;
    g_robot.raw = requests.back().raw;
    const std::string& raw = g_robot.raw;
    for (std::size_t at = raw.find("\r\n") + 2, end; (end = raw.find("\r\n", at)) != std::string::npos && end > at;
         at = end + 2) {
        std::string line = raw.substr(at, end - at);
        if (line.rfind("User-Agent: ", 0) == 0) g_robot.agent = line.substr(12);
        else if (line.rfind("Host: ", 0) != 0) g_robot.lines.push_back(line);
    }
    return true;
}

// A plain handle sending the robot's header lines; the list lives as long as the handle.
CURL* PlainHandle(const std::string& url, std::string& body, curl_slist*& headers) {
    CURL* curl = curl_easy_init();
    headers = nullptr;
    for (const std::string& line : g_robot.lines) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, g_robot.agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    return curl;
}

void PlainCleanup(CURL* curl, curl_slist* headers) {
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
}

// Whether a plain request is the robot's, byte for byte.
bool SameBytes() {
    std::string body;
    curl_slist* headers = nullptr;
    CURL* curl = PlainHandle(Url(), body, headers);
    bool sent = curl_easy_perform(curl) == CURLE_OK;
    PlainCleanup(curl, headers);
    std::vector<RawHttpRequest> requests = Server().Requests();
    if (sent && requests.back().raw == g_robot.raw) return true;
    std::fprintf(stderr, "the robot's request:\n%s\nthe plain loop's:\n%s\n", g_robot.raw.c_str(),
                 sent ? requests.back().raw.c_str() : "(not sent)");
    return false;
}

void BM_Exchange(benchmark::State& state) {
    const std::string url = Url();
    for (auto _ : state) {
        lanxi::HttpExchange x;
        x.Url = url;
        benchmark::DoNotOptimize(lanxi::Exchange(x));
        if (!x.Ok) state.SkipWithError("exchange failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// The same request with a fresh easy handle each time.
void BM_PlainCurlFresh(benchmark::State& state) {
    const std::string url = Url();
    std::string body;
    for (auto _ : state) {
        body.clear();
        curl_slist* headers = nullptr;
        CURL* curl = PlainHandle(url, body, headers);
        if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
        PlainCleanup(curl, headers);
    }
    state.SetItemsProcessed(state.iterations());
}

// One handle for the whole loop, as the robot keeps its pooled one: the cheapest a libcurl
// client gets (the server closes each connection, so this saves the handle set-up only).
void BM_PlainCurlReused(benchmark::State& state) {
    const std::string url = Url();
    std::string body;
    curl_slist* headers = nullptr;
    CURL* curl = PlainHandle(url, body, headers);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    }
    PlainCleanup(curl, headers);
    state.SetItemsProcessed(state.iterations());
}

// Loopback timings on a shared machine are noisy: repeat, interleave, and compare medians.
BENCHMARK(BM_Exchange)->UseRealTime()->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(BM_PlainCurlFresh)->UseRealTime()->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly();
BENCHMARK(BM_PlainCurlReused)->UseRealTime()->MinTime(0.5)->Repetitions(7)->ReportAggregatesOnly();

// Keeps each benchmark's requests per second for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> perSecond;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (!run.error_occurred && run.aggregate_name == "median")
                perSecond[run.run_name.function_name] = 1e9 / run.GetAdjustedRealTime();  // ns per request
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Server();
    if (!LearnRobotRequest()) {
        std::fprintf(stderr, "the robot's request did not reach the server\n");
        return 1;
    }
    const bool same = SameBytes();
    std::printf("plain loops send the robot's request byte for byte: %s\n", same ? "yes" : "NO");
    if (!same) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& r = reporter.perSecond;
    for (const char* base : {"BM_PlainCurlFresh", "BM_PlainCurlReused"}) {
        if (r.count("BM_Exchange") && r.count(base))
            std::printf("Exchange vs %s (medians): %.0f / %.0f requests per second = ratio %.2f\n", base,
                        r["BM_Exchange"], r[base], r["BM_Exchange"] / r[base]);
    }
    benchmark::Shutdown();
    return 0;
}
