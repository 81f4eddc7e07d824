// Message encoding of long texts made of the characters it replaces (backslashes, quotes,
// line-break codes), at 10,000 to 160,000 characters. Each figure is printed beside a
// baseline measured in the same run: a plain loop writing the same replacements with no
// GBK boundary walk. A linear encoding keeps the ratio flat as the text grows.

#include <chrono>
#include <cstdio>
#include <string>

#include "outgoing/encoding.h"

namespace {

template <typename F>
double BestMicroseconds(F&& work) {
    double best = 1e18;
    for (int round = 0; round < 5; ++round) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best;
}

std::string PlainEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 4);
    for (char c : text) {
        if (c == '\\') out += "\\\\\\\\";
        else if (c == '"') out += "\\\\\\\"";
        else out += c;
    }
    return out;
}

}  // namespace

int main() {
    std::printf("%10s  %16s  %14s  %10s\n", "characters", "encoding (us)", "plain (us)", "ratio");
    for (std::size_t n : {10000u, 20000u, 40000u, 80000u, 160000u}) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += (i % 3 == 0) ? '"' : '\\';
        std::size_t sink = 0;
        double encoding = BestMicroseconds([&] { sink += lanxi::BuildContentPieces(text, "").size(); });
        double plain = BestMicroseconds([&] { sink += PlainEscape(text).size(); });
        std::printf("%10zu  %16.0f  %14.0f  %9.1fx%s\n", n, encoding, plain, plain > 0 ? encoding / plain : 0.0,
                    sink == 0 ? " (empty)" : "");
    }
    return 0;
}
