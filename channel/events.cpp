#include "channel/events.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <memory>

#include "foundation/text.h"

namespace lanxi {

namespace {

struct IconvCloser {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};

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

struct Marker {
    std::string_view text;
    ElementClass result;
};

// The order decides for elements holding several markers; the quotes keep "message" from
// matching inside "group_message".
constexpr std::array<Marker, 7> kMarkers{{
    {"\"group_web_message\"", {ElementClass::Route, EventKind::GroupWebMessage}},
    {"\"group_message\"", {ElementClass::Route, EventKind::GroupMessage}},
    {"\"shake_message\"", {ElementClass::Route, EventKind::Shake}},
    {"\"sess_message\"", {ElementClass::Route, EventKind::TempMessage}},
    {"\"sys_g_msg\"", {ElementClass::Route, EventKind::GroupSystem}},
    {"\"message\"", {ElementClass::Route, EventKind::Message}},
    {"\"kick_message\"", {ElementClass::Kick, {}}},
}};

}  // namespace

ElementClass ClassifyElement(std::string_view element) {
    for (const Marker& marker : kMarkers) {
        if (ContainsNoCase(element, marker.text)) return marker.result;
    }
    return {};
}

std::vector<std::string> CutPollAnswer(std::string_view answer) {
    constexpr std::string_view head = "\"result\":[";
    constexpr std::string_view separator = "},{";
    std::vector<std::string> elements;
    std::size_t start = FindNoCase(answer, head);
    if (start == std::string_view::npos) return elements;
    std::string_view rest = answer.substr(start + head.size());
    while (true) {
        std::size_t cut = rest.find(separator);
        elements.emplace_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + separator.size());
    }
    return elements;
}

std::string ContentText(std::string_view element, EventKind kind) {
    std::string raw = TextBetween(element, "\"content\":[", "]}");
    std::string message = TextAfter(raw, kind == EventKind::Message ? "}],\"" : "}],");
    return DecodeUnicodeEscapes(message);
}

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
