#include "channel/events.h"

#include <array>
#include <cstring>

#include "foundation/charsets.h"
#include "foundation/text.h"

namespace lanxi {

namespace {

struct Kind {
    std::string_view pollType;
    ElementClass result;
};

constexpr std::array<Kind, 7> kKinds{{
    {"message", {ElementClass::Route, EventKind::Message}},
    {"group_message", {ElementClass::Route, EventKind::GroupMessage}},
    {"sess_message", {ElementClass::Route, EventKind::TempMessage}},
    {"sys_g_msg", {ElementClass::Route, EventKind::GroupSystem}},
    {"shake_message", {ElementClass::Route, EventKind::Shake}},
    {"group_web_message", {ElementClass::Route, EventKind::GroupWebMessage}},
    {"kick_message", {ElementClass::Kick, {}}},
}};

constexpr std::size_t npos = std::string_view::npos;

std::size_t SkipSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
        ++pos;
    return pos;
}

// End (one past the closing quote) of the string starting at `pos`, or npos. A quote ends it
// when an even number of backslashes stands before it; poll answers run to megabytes, so
// quotes are found with memchr rather than byte by byte.
std::size_t StringEnd(std::string_view text, std::size_t pos) {
    const char* const data = text.data();
    for (std::size_t i = pos + 1; i < text.size();) {
        const void* hit = std::memchr(data + i, '"', text.size() - i);
        if (!hit) return npos;
        const std::size_t quote = static_cast<const char*>(hit) - data;
        std::size_t slashes = 0;
        while (quote - slashes > pos + 1 && data[quote - slashes - 1] == '\\') ++slashes;
        if (slashes % 2 == 0) return quote + 1;
        i = quote + 1;
    }
    return npos;
}

// The bytes that open, close or quote something inside an object or array.
constexpr std::array<bool, 256> kStructural = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {'"', '{', '[', '}', ']'}) table[c] = true;
    return table;
}();

// End of the value starting at `pos`: a string, an object or array with everything nested
// in it (strings respected, so chat text never closes or opens anything), or a bare word.
// npos when the answer ends first.
std::size_t ValueEnd(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return npos;
    char c = text[pos];
    if (c == '"') return StringEnd(text, pos);
    if (c == '{' || c == '[') {
        std::size_t depth = 0;
        for (std::size_t i = pos; i < text.size(); ++i) {
            char d = text[i];
            if (!kStructural[static_cast<unsigned char>(d)]) continue;
            if (d == '"') {
                std::size_t end = StringEnd(text, i);
                if (end == npos) return npos;
                i = end - 1;
            } else if (d == '{' || d == '[') {
                ++depth;
            } else if (--depth == 0) {
                return i + 1;
            }
        }
        return npos;
    }
    std::size_t i = pos;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' &&
           text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
        ++i;
    return i;
}

// Calls `member(key, valueStart, valueEnd)` for each member of the object at `pos` (keys
// still quoted); stops when it returns true or the object is not well formed.
template <typename F>
void ForEachMember(std::string_view text, std::size_t pos, F&& member) {
    pos = SkipSpace(text, pos);
    if (pos >= text.size() || text[pos] != '{') return;
    pos = SkipSpace(text, pos + 1);
    while (pos < text.size() && text[pos] == '"') {
        std::size_t keyEnd = StringEnd(text, pos);
        if (keyEnd == npos) return;
        std::string_view key = text.substr(pos + 1, keyEnd - pos - 2);
        std::size_t colon = SkipSpace(text, keyEnd);
        if (colon >= text.size() || text[colon] != ':') return;
        std::size_t value = SkipSpace(text, colon + 1);
        std::size_t valueEnd = ValueEnd(text, value);
        // A value the text breaks off in is the last one: its whole members still count.
        if (valueEnd == npos) {
            if (value < text.size()) member(key, value, text.size());
            return;
        }
        if (member(key, value, valueEnd)) return;
        pos = SkipSpace(text, valueEnd);
        if (pos >= text.size() || text[pos] != ',') return;
        pos = SkipSpace(text, pos + 1);
    }
}

}  // namespace

ElementClass ClassifyElement(std::string_view element) {
    ElementClass found;
    ForEachMember(element, 0, [&](std::string_view key, std::size_t value, std::size_t valueEnd) {
        if (key != "poll_type") return false;
        if (element[value] == '"') {
            std::string_view type = element.substr(value + 1, valueEnd - value - 2);
            for (const Kind& kind : kKinds)
                if (EqualsNoCase(type, kind.pollType)) found = kind.result;
        }
        return true;
    });
    return found;
}

std::vector<std::string> CutPollAnswer(std::string_view answer) {
    std::vector<std::string> elements;
    ForEachMember(answer, 0, [&](std::string_view key, std::size_t value, std::size_t valueEnd) {
        if (!EqualsNoCase(key, "result") || answer[value] != '[') return false;
        std::size_t pos = SkipSpace(answer, value + 1);
        while (pos < valueEnd && answer[pos] != ']') {
            std::size_t end = ValueEnd(answer, pos);
            // A comma followed by no value ("[{…},}") ends the list: there is no element there.
            if (end == npos || end > valueEnd || end == pos) break;
            elements.emplace_back(answer.substr(pos, end - pos));
            pos = SkipSpace(answer, end);
            if (pos >= valueEnd || answer[pos] != ',') break;
            pos = SkipSpace(answer, pos + 1);
        }
        return true;
    });
    return elements;
}

std::string ContentText(std::string_view element, EventKind kind) {
    std::string raw = TextBetween(element, "\"content\":[", "]}");
    std::string message = TextAfter(raw, kind == EventKind::Message ? "}],\"" : "}],");
    return DecodeUnicodeEscapes(message);
}


}  // namespace lanxi
