#include "channel/events.h"

#include <array>
#include <cerrno>
#include <memory>

#include "foundation/text.h"

namespace lanxi {

namespace {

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


}  // namespace lanxi
