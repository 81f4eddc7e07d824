// GET exchanges per second on loopback, next to plain libcurl loops making the same requests
// to the same server in the same run. Prints the ratios at the end.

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

// The same request with a fresh easy handle each time: no connection reuse, like Exchange.
void BM_PlainCurlFresh(benchmark::State& state) {
    const std::string url = Url();
    std::string body;
    for (auto _ : state) {
        body.clear();
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
        curl_easy_cleanup(curl);
    }
    state.SetItemsProcessed(state.iterations());
}

// One handle for the whole loop: the cheapest a libcurl client gets (the server closes each
// connection, so this saves the handle set-up only).
void BM_PlainCurlReused(benchmark::State& state) {
    const std::string url = Url();
    std::string body;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    for (auto _ : state) {
        body.clear();
        if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    }
    curl_easy_cleanup(curl);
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
