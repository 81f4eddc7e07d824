// Keyword reply selection and keyword library loading at 1,000 to 1,000,000 pairs. Each
// figure is printed beside a baseline measured in the same run: a plain case-sensitive
// std::string_view::find scan of the same pairs, and a bare read of the same file.

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "foundation/files.h"
#include "robot/reply_engine.h"
#include "settings/settings_store.h"

namespace lanxi {
namespace {

const int kSizes[] = {1000, 10000, 100000, 1000000};

// Keywords are a Chinese word and a number, like the libraries people write by hand.
std::vector<ReplyPair> MakeLibrary(int size) {
    static const char* words[] = {"你好", "天气", "早安", "敢达", "机器人", "hello", "GB", "强化"};
    std::vector<ReplyPair> pairs;
    pairs.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        pairs.push_back({std::string(words[i % 8]) + std::to_string(i), "回复[zrname]" + std::to_string(i)});
    return pairs;
}

// A typical chat line holding two keywords of the library.
const std::string kMessage = "\"今天天气42怎么样？早安7 机器人在吗\"";

const std::vector<ReplyPair>& Library(int size) {
    static std::map<int, std::vector<ReplyPair>> cache;
    auto [it, inserted] = cache.try_emplace(size);
    if (inserted) it->second = MakeLibrary(size);
    return it->second;
}

void BM_PickKeywordReply(benchmark::State& state) {
    const auto& library = Library(static_cast<int>(state.range(0)));
    std::mt19937 random(1);
    for (auto _ : state) benchmark::DoNotOptimize(PickKeywordReply(library, kMessage, "", random));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor: the same scan with a byte search that knows neither case nor GBK.
void BM_PlainFindScan(benchmark::State& state) {
    const auto& library = Library(static_cast<int>(state.range(0)));
    std::string_view message = kMessage;
    for (auto _ : state) {
        std::size_t best = 0;
        const std::string* found = nullptr;
        for (const ReplyPair& pair : library)
            if (pair.keyword.size() >= best && message.find(pair.keyword) != std::string_view::npos) {
                best = pair.keyword.size();
                found = &pair.reply;
            }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

std::string LibraryFile(int size) {
    static std::map<int, std::string> files;
    auto [it, inserted] = files.try_emplace(size);
    if (inserted) {
        it->second = (std::filesystem::temp_directory_path() /
                      ("lanxi-bench-reply-" + std::to_string(::getpid()) + "-" + std::to_string(size) + ".ini"))
                         .string();
        if (!ReplaceFileAtomically(it->second, SerializeReplyLibrary(Library(size))).ok) std::abort();
    }
    return it->second;
}

void BM_LoadReplyIni(benchmark::State& state) {
    std::string path = LibraryFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string bytes;
        (void)ReadWholeFile(path, bytes);
        benchmark::DoNotOptimize(ParseReplyLibrary(bytes));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReadFileOnly(benchmark::State& state) {
    std::string path = LibraryFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string bytes;
        (void)ReadWholeFile(path, bytes);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int size : kSizes) b->Arg(size);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_PickKeywordReply)->Apply(Sizes);
BENCHMARK(BM_PlainFindScan)->Apply(Sizes);
BENCHMARK(BM_LoadReplyIni)->Apply(Sizes);
BENCHMARK(BM_ReadFileOnly)->Apply(Sizes);

// Keeps each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;  // CPU microseconds: steadier than wall time on a shared machine
};

}  // namespace
}  // namespace lanxi

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lanxi::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%10s  %14s  %10s  %16s  %10s\n", "pairs", "pick (us/msg)", "vs plain", "load reply.ini (ms)",
                "vs read");
    for (int size : lanxi::kSizes) {
        std::string arg = "/" + std::to_string(size);
        auto get = [&](const char* name) {
            auto it = reporter.times.find(std::string(name) + arg);
            return it == reporter.times.end() ? 0.0 : it->second;
        };
        double pick = get("BM_PickKeywordReply"), plain = get("BM_PlainFindScan");
        double load = get("BM_LoadReplyIni"), read = get("BM_ReadFileOnly");
        if (pick == 0 && load == 0) continue;
        std::printf("%10d  %14.1f  %9.2fx  %16.2f  %9.2fx\n", size, pick, plain > 0 ? pick / plain : 0.0,
                    load / 1000, read > 0 ? load / read : 0.0);
    }
    for (int size : lanxi::kSizes) {
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::temp_directory_path() /
                                    ("lanxi-bench-reply-" + std::to_string(::getpid()) + "-" + std::to_string(size) + ".ini"),
                                ignored);
    }
    benchmark::Shutdown();
    return 0;
}
