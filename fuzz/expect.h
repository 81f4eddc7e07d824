#pragma once
// A property a fuzz target checks besides memory safety: a broken one ends the run as a crash,
// so libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_EXPECT(condition)                                                              \
    do {                                                                                    \
        if (!(condition)) {                                                                 \
            std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition);   \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

inline std::string_view FuzzText(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
