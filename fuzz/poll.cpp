// The channel server's poll answer: cut into elements, each classified and, for the kinds
// that carry a message, its text cut and decoded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/events.h"
#include "expect.h"
#include "foundation/text.h"

namespace {

bool Ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view answer = FuzzText(data, size);
    std::vector<std::string> elements = lanxi::CutPollAnswer(answer);

    // The elements are whole values: joined into an answer of their own they are cut out
    // again as they are, no more and no fewer.
    std::string joined = "{\"retcode\":0,\"result\":[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        FUZZ_EXPECT(!elements[i].empty());
        if (i) joined += ',';
        joined += elements[i];
    }
    joined += "]}";
    FUZZ_EXPECT(lanxi::CutPollAnswer(joined) == elements);
    // And they are the answer's own pieces, in its order.
    std::size_t cursor = 0;
    for (const std::string& element : elements) {
        std::size_t at = answer.find(element, cursor);
        FUZZ_EXPECT(at != std::string_view::npos);
        cursor = at + element.size();
    }

    for (const std::string& element : elements) {
        lanxi::ElementClass kind = lanxi::ClassifyElement(element);
        if (kind.action == lanxi::ElementClass::Route) (void)lanxi::ContentText(element, kind.kind);
        // The numbers the router and the group notices read out of an element: after the
        // member's name, up to the comma that ends it.
        for (const char* key : {"from_uin", "group_code", "info_seq", "send_uin", "id", "msg_type", "op_type",
                                "t_gcode", "t_new_member", "t_old_member", "t_uin", "t_request_uin"}) {
            std::string value = lanxi::JsonNumberField(element, key);
            if (value.empty()) continue;
            FUZZ_EXPECT(value.find(',') == std::string::npos);
            FUZZ_EXPECT(HasField(element, "\"" + std::string(key) + "\":", value, ","));
        }
        // Every message kind's cutting is run on every element, not only on the one it names.
        // In a plain ASCII element without escapes the text is what closes the content array:
        // it follows the font element and ends where the array and its object end.
        const bool plain = Ascii(element) && element.find('\\') == std::string::npos;
        for (lanxi::EventKind any :
             {lanxi::EventKind::Message, lanxi::EventKind::GroupMessage, lanxi::EventKind::TempMessage}) {
            std::string text = lanxi::ContentText(element, any);
            if (!plain || text.empty()) continue;
            std::size_t open = FindField(element, 0, "\"content\":[", "", "");
            FUZZ_EXPECT(open != std::string_view::npos);
            std::size_t close = element.find("]}", open);
            FUZZ_EXPECT(close != std::string::npos && close >= open + text.size());
            FUZZ_EXPECT(element.compare(close - text.size(), text.size(), text) == 0);
            std::string_view before = std::string_view(element).substr(open, close - text.size() - open);
            const std::string_view font = any == lanxi::EventKind::Message ? "}],\"" : "}],";
            FUZZ_EXPECT(before.size() >= font.size() && before.find(font) == before.size() - font.size());
        }
    }
    return 0;
}
