#include "foundation/charsets.h"

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <iconv.h>
#include <opencc/opencc.h>
#include <cerrno>

#include "foundation/gbk_check.h"
#include "foundation/on_demand_library.h"

namespace lanxi {

namespace {

// --- iconv ---------------------------------------------------------------------------

struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// Byte length of the input character that iconv refused, so that it is replaced whole.
using CharLengthFn = std::size_t (*)(std::string_view, std::size_t);

std::size_t Utf8CharLength(std::string_view text, std::size_t pos) {
    auto c = static_cast<unsigned char>(text[pos]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (pos + len > text.size()) return 1;
    for (std::size_t i = 1; i < len; ++i)
        if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
    return len;
}

std::size_t DoubleByteCharLength(std::string_view text, std::size_t pos) {
    auto c = static_cast<unsigned char>(text[pos]);
    if (c >= 0x81 && c <= 0xFE && pos + 1 < text.size()) return 2;
    return 1;
}

// Converts between code pages; a character the target lacks, or a malformed input byte,
// becomes "?" and the conversion carries on.
// One conversion descriptor per thread and pair of code pages, kept for the thread's life:
// opening one costs more than converting a message. Returned in its initial state.
iconv_t CachedIconv(const char* to, const char* from) {
    struct Entry {
        std::string to, from;
        IconvHandle cd;
    };
    thread_local std::vector<Entry> cache;
    for (Entry& entry : cache) {
        if (entry.to == to && entry.from == from) {
            iconv(entry.cd.get(), nullptr, nullptr, nullptr, nullptr);
            return entry.cd.get();
        }
    }
    iconv_t cd = iconv_open(to, from);
    if (cd != reinterpret_cast<iconv_t>(-1)) cache.push_back({to, from, IconvHandle(cd)});
    return cd;
}

// Converts `input` onto the end of `out`. `moreFollows`: the caller's text goes on with ASCII
// after it, so a character cut off at the end is malformed, not cut off by the end of the text.
void ConvertRun(std::string_view input, iconv_t cd, CharLengthFn charLength, bool moreFollows, std::string& out) {
    char buffer[4096];
    std::size_t pos = 0;
    while (pos < input.size()) {
        char* in = const_cast<char*>(input.data() + pos);
        std::size_t inLeft = input.size() - pos;
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        int error = errno;
        out.append(buffer, outPtr - buffer);
        pos = input.size() - inLeft;
        if (rc != static_cast<std::size_t>(-1)) break;
        if (error == E2BIG) continue;
        out.push_back('?');
        if (error == EINVAL && !moreFollows) break;  // a character cut off by the end of the input
        // EILSEQ: replace the refused character and go on after it.
        pos += charLength(input, pos);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
}

std::string Convert(std::string_view input, const char* to, const char* from, CharLengthFn charLength) {
    iconv_t cd = CachedIconv(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(input);
    std::string out;
    out.reserve(input.size() * 3 / 2 + 16);
    ConvertRun(input, cd, charLength, false, out);
    return out;
}

}  // namespace

// --- character sets --------------------------------------------------------------------

std::string Utf8ToGbk(std::string_view utf8) {
    // ASCII bytes are the same characters in both and never part of a longer UTF-8 sequence;
    // they are most of every answer, so only the runs between them go through iconv.
    iconv_t cd = CachedIconv("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    auto ascii = [&](std::size_t at) { return static_cast<unsigned char>(utf8[at]) < 0x80; };
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t end = pos;
        while (end < utf8.size() && ascii(end)) ++end;
        out.append(utf8.substr(pos, end - pos));
        if (end == utf8.size()) break;
        pos = end;
        while (end < utf8.size() && !ascii(end)) ++end;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        ConvertRun(utf8.substr(pos, end - pos), cd, Utf8CharLength, end < utf8.size(), out);
        pos = end;
    }
    return out;
}

std::string GbkToUtf8(std::string_view gbk) { return Convert(gbk, "UTF-8", "GBK", DoubleByteCharLength); }

std::string TraditionalToSimplified(std::string_view big5) {
    std::string utf8 = Convert(big5, "UTF-8", "BIG5", DoubleByteCharLength);
    // OpenCC works on UTF-8; one converter serves the process, loaded (library included) on
    // first use.
    struct OpenCc {
        OnDemandLibrary library{{"libopencc.so.1.1"}};
        decltype(&opencc_open) open = library.Get<decltype(&opencc_open)>("opencc_open");
        decltype(&opencc_convert_utf8) convert = library.Get<decltype(&opencc_convert_utf8)>("opencc_convert_utf8");
        decltype(&opencc_convert_utf8_free) release =
            library.Get<decltype(&opencc_convert_utf8_free)>("opencc_convert_utf8_free");
        opencc_t converter = open && convert && release ? open("t2s.json") : reinterpret_cast<opencc_t>(-1);
    };
    static std::mutex mutex;
    static OpenCc* opencc = new OpenCc;  // kept to the end of the process, like its library
    if (opencc->converter != reinterpret_cast<opencc_t>(-1) && !utf8.empty()) {
        std::lock_guard lock(mutex);
        if (char* simplified = opencc->convert(opencc->converter, utf8.data(), utf8.size())) {
            utf8 = simplified;
            opencc->release(simplified);
        }
    }
    return Utf8ToGbk(utf8);
}

namespace {

// One UTF-16 code unit in GBK: "" when GBK has no such character (or for a lone surrogate).
std::string CodeUnitToGbk(unsigned unit) {
    if (unit < 0x80) return std::string(1, static_cast<char>(unit));
    if (unit >= 0xD800 && unit <= 0xDFFF) return {};
    thread_local std::unique_ptr<void, IconvCloser> converter{[] {
        iconv_t handle = iconv_open("GBK", "UTF-16LE");
        return handle == reinterpret_cast<iconv_t>(-1) ? nullptr : static_cast<void*>(handle);
    }()};
    if (!converter) return {};
    auto* handle = static_cast<iconv_t>(converter.get());
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
    char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    char out[8];
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = sizeof in, outLeft = sizeof out;
    if (iconv(handle, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) return {};
    return std::string(out, outPtr);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string DecodeUnicodeEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t hit = text.find("\\u", pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        unsigned unit = 0;
        bool valid = hit + 6 <= text.size();
        for (std::size_t i = hit + 2; valid && i < hit + 6; ++i) {
            int digit = HexValue(text[i]);
            if (digit < 0) valid = false;
            else unit = unit * 16 + static_cast<unsigned>(digit);
        }
        if (valid) {
            out += CodeUnitToGbk(unit);
            pos = hit + 6;
        } else {
            out += "\\u";
            pos = hit + 2;
        }
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

}  // namespace lanxi
