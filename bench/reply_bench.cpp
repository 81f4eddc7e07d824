// Keyword reply selection and keyword library loading at 1,000 to 1,000,000 pairs. Each
// figure is printed beside a baseline measured in the same run: the index's pick beside the
// linear scan of every pair (the same answers, checked here too), loading plus indexing
// beside loading alone and a bare read of the same file, and the index's memory beside the
// library's.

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

const char* const kWords[] = {"你好", "天气", "早安", "敢达", "机器人", "hello", "GB", "强化"};

// Keywords are a word and a number, like the libraries people write by hand.
std::vector<ReplyPair> MakeLibrary(int size) {
    std::vector<ReplyPair> pairs;
    pairs.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        pairs.push_back({std::string(kWords[i % 8]) + std::to_string(i), "回复[zrname]" + std::to_string(i)});
    return pairs;
}

const std::vector<ReplyPair>& Library(int size) {
    static std::map<int, std::vector<ReplyPair>> cache;
    auto [it, inserted] = cache.try_emplace(size);
    if (inserted) it->second = MakeLibrary(size);
    return it->second;
}

const KeywordLibrary& Indexed(int size) {
    static std::map<int, KeywordLibrary> cache;
    auto it = cache.find(size);
    if (it == cache.end()) it = cache.emplace(size, KeywordLibrary(Library(size))).first;
    return it->second;
}

// Chat lines of about 100 bytes, as the router hands them over (a leading double quote):
// chat words and numbers, and in every other line one keyword of the library.
std::vector<std::string> Messages(int size) {
    static const char* const filler[] = {"今天", "怎么样", "？", "我们", "去打", "一局", "吧", " ok ", "哈哈", "，",
                                         "在吗", "12", "GB", "hello ", "机器", "天气不错", "早", "敢达online"};
    std::mt19937 random(static_cast<std::uint32_t>(size));
    std::vector<std::string> messages;
    for (int m = 0; m < 64; ++m) {
        std::string keyword = m % 2 ? Library(size)[random() % static_cast<std::uint32_t>(size)].keyword : "";
        std::vector<std::string> pieces;
        std::size_t length = 1 + keyword.size();
        while (length < 100) {
            pieces.push_back(filler[random() % std::size(filler)]);
            length += pieces.back().size();
        }
        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(random() % (pieces.size() + 1)), keyword);
        std::string text = "\"";
        for (const std::string& piece : pieces) text += piece;
        messages.push_back(text);
    }
    return messages;
}

void BM_IndexPick(benchmark::State& state) {
    const KeywordLibrary& library = Indexed(static_cast<int>(state.range(0)));
    std::vector<std::string> messages = Messages(static_cast<int>(state.range(0)));
    std::mt19937 random(1);
    std::size_t m = 0;
    for (auto _ : state) benchmark::DoNotOptimize(PickKeywordReply(library, messages[m++ % messages.size()], "", random));
}

void BM_ScanPick(benchmark::State& state) {
    const auto& pairs = Library(static_cast<int>(state.range(0)));
    std::vector<std::string> messages = Messages(static_cast<int>(state.range(0)));
    std::mt19937 random(1);
    std::size_t m = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            DrawReply(pairs, ScanKeywordCandidates(pairs, messages[m++ % messages.size()]), "", random));
}

std::string FilePath(int size) {
    return (std::filesystem::temp_directory_path() /
            ("lanxi-bench-reply-" + std::to_string(::getpid()) + "-" + std::to_string(size) + ".ini"))
        .string();
}

std::string LibraryFile(int size) {
    static std::map<int, std::string> files;
    auto [it, inserted] = files.try_emplace(size);
    if (inserted) {
        it->second = FilePath(size);
        if (!ReplaceFileAtomically(it->second, SerializeReplyLibrary(Library(size))).ok) std::abort();
    }
    return it->second;
}

void BM_LoadAndIndex(benchmark::State& state) {
    std::string path = LibraryFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string bytes;
        (void)ReadWholeFile(path, bytes);
        KeywordLibrary library(ParseReplyLibrary(bytes));
        benchmark::DoNotOptimize(library);
    }
}

void BM_LoadReplyIni(benchmark::State& state) {
    std::string path = LibraryFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string bytes;
        (void)ReadWholeFile(path, bytes);
        benchmark::DoNotOptimize(ParseReplyLibrary(bytes));
    }
}

void BM_ReadFileOnly(benchmark::State& state) {
    std::string path = LibraryFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string bytes;
        (void)ReadWholeFile(path, bytes);
        benchmark::DoNotOptimize(bytes);
    }
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int size : kSizes) b->Arg(size);
    b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_IndexPick)->Apply(Sizes);
BENCHMARK(BM_ScanPick)->Apply(Sizes);
BENCHMARK(BM_LoadAndIndex)->Apply(Sizes);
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

std::size_t StringBytes(const std::string& text) {
    // Short texts live inside the string object itself.
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

std::size_t LibraryBytes(const std::vector<ReplyPair>& pairs) {
    std::size_t bytes = pairs.capacity() * sizeof(ReplyPair);
    for (const ReplyPair& pair : pairs) bytes += StringBytes(pair.keyword) + StringBytes(pair.reply);
    return bytes;
}

// The index and the scan must agree on every message the benchmark uses.
bool SameAnswers(int size) {
    for (const std::string& message : Messages(size)) {
        std::vector<std::uint32_t> found;
        Indexed(size).index.Candidates(message, found);
        if (found != ScanKeywordCandidates(Library(size), message)) return false;
    }
    return true;
}

// The index's bytes per byte of the pairs it indexes, for the libraries above and for
// pathological ones: one huge keyword line (what a mistyped or hostile reply.ini holds),
// many distinct keywords just at the length bound, distinct keywords as long as the trie
// is deep, and keywords that share all but their last byte.
void PrintIndexSizes() {
    struct Row {
        std::string name;
        std::vector<ReplyPair> pairs;
    };
    std::vector<Row> rows;
    for (int size : {1000, 100000}) rows.push_back({std::to_string(size) + " pairs as above", Library(size)});
    std::vector<ReplyPair> huge = {{std::string(std::size_t{40} << 20, 'k'), "r"}};
    huge.insert(huge.end(), Library(1000).begin(), Library(1000).end());
    rows.push_back({"one 40 MiB keyword + 1000 pairs", std::move(huge)});
    std::vector<ReplyPair> atBound;
    std::mt19937 random(5);
    for (int i = 0; i < 32; ++i) {
        std::string keyword(kLongestKeyword, ' ');
        for (char& c : keyword) c = static_cast<char>('a' + random() % 26);
        atBound.push_back({std::move(keyword), "r"});
    }
    rows.push_back({"32 random keywords of 32 KiB", std::move(atBound)});
    // Distinct keywords just as long as the trie is deep.
    std::vector<ReplyPair> atDepth;
    for (int i = 0; i < 10000; ++i) {
        std::string keyword(kTrieDepth, ' ');
        for (char& c : keyword) c = static_cast<char>('a' + random() % 26);
        atDepth.push_back({std::move(keyword), "r"});
    }
    rows.push_back({"10000 random keywords of 32 bytes", std::move(atDepth)});
    // Keywords that share all but their last byte two by two: a trie path for each pair
    // as deep as the trie goes, the most nodes a library can make it hold once a keyword
    // alone on its path costs no more nodes.
    std::vector<ReplyPair> sharing;
    for (int i = 0; i < 5000; ++i) {
        std::string keyword(kTrieDepth - 1, ' ');
        for (char& c : keyword) c = static_cast<char>('a' + random() % 26);
        sharing.push_back({keyword + "1", "r"});
        sharing.push_back({keyword + "2", "r"});
    }
    rows.push_back({"5000 pairs sharing 31 of 32 bytes", std::move(sharing)});

    std::printf("\nindex bytes per library byte (the pairs' own bytes, strings included):\n");
    std::printf("%-34s  %11s  %9s  %9s\n", "library", "library MB", "index MB", "per byte");
    for (const Row& row : rows) {
        double library = static_cast<double>(LibraryBytes(row.pairs));
        double index = static_cast<double>(KeywordIndex(KeywordsOf(row.pairs), HeldBytes(row.pairs)).MemoryBytes());
        std::printf("%-34s  %11.2f  %9.2f  %9.2f\n", row.name.c_str(), library / 1e6, index / 1e6, index / library);
    }
}

}  // namespace
}  // namespace lanxi

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    lanxi::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nper message of about 100 bytes (CPU time), index against the linear scan of every pair:\n");
    std::printf("%9s  %10s  %10s  %9s  %6s  %11s  %9s  %9s  %9s  %11s\n", "pairs", "index us", "scan us", "speed-up",
                "same", "load+index", "load", "read", "index MB", "library MB");
    bool allSame = true;  // an index that picks other answers than the scan fails the run
    for (int size : lanxi::kSizes) {
        std::string arg = "/" + std::to_string(size);
        auto get = [&](const char* name) {
            auto it = reporter.times.find(std::string(name) + arg);
            return it == reporter.times.end() ? 0.0 : it->second;
        };
        double index = get("BM_IndexPick"), scan = get("BM_ScanPick");
        double loadIndex = get("BM_LoadAndIndex"), load = get("BM_LoadReplyIni"), read = get("BM_ReadFileOnly");
        if (index == 0 && scan == 0 && loadIndex == 0) continue;
        const bool differs = index > 0 && !lanxi::SameAnswers(size);
        allSame = allSame && !differs;
        const char* same = index > 0 ? (differs ? "NO" : "yes") : "-";
        double indexMb = lanxi::Indexed(size).index.MemoryBytes() / 1e6;
        double libraryMb = lanxi::LibraryBytes(lanxi::Indexed(size).pairs) / 1e6;
        std::printf("%9d  %10.3f  %10.1f  %8.0fx  %6s  %8.0f ms  %6.0f ms  %6.1f ms  %9.1f  %11.1f\n", size, index,
                    scan, index > 0 ? scan / index : 0.0, same, loadIndex / 1000, load / 1000, read / 1000, indexMb,
                    libraryMb);
    }
    lanxi::PrintIndexSizes();
    for (int size : lanxi::kSizes) {
        std::error_code ignored;
        std::filesystem::remove(lanxi::FilePath(size), ignored);
    }
    benchmark::Shutdown();
    return allSame ? 0 : 1;
}
