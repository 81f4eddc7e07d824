// The OneBot messages: bytes as a CQ-coded string and, when they are JSON, as a message value
// (a string, a segment or an array of segments), both down to the robot's text. Escaped text
// and values read back as themselves, the robot's own pieces survive the trip through either
// form, a refusal always says why, and nothing grows beyond a fixed factor of its input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expect.h"
#include "foundation/charsets.h"
#include "onebot/message.h"
#include "onebot/request.h"

namespace {

using lanxi::onebot::Outgoing;
using lanxi::onebot::Segment;

// The bytes a parse took from its input, to bound them against it (a text segment's type and
// key are the parser's own).
std::size_t SegmentBytes(const std::vector<Segment>& segments) {
    std::size_t total = 0;
    for (const Segment& segment : segments) {
        bool text = segment.type == "text" && segment.data.size() == 1 && segment.data[0].first == "text";
        if (!text) total += segment.type.size();
        for (const auto& [key, value] : segment.data) total += (text ? 0 : key.size()) + value.size();
    }
    return total;
}

// Down to the robot's text: either a text or an image (never both, never neither), or a
// refusal with its wording. A line break is the longest thing one input byte becomes.
void CheckRobotText(const std::vector<Segment>& segments, std::size_t inputSize) {
    Outgoing out;
    std::string wording;
    if (!lanxi::onebot::SegmentsToRobotText(segments, out, wording)) {
        FUZZ_EXPECT(!wording.empty());
        return;
    }
    FUZZ_EXPECT(out.hasImage ? out.text.empty() : !out.text.empty());
    FUZZ_EXPECT(out.text.find_first_of("\r\n") == std::string::npos);
    FUZZ_EXPECT(out.text.size() <= 7 * inputSize);
}

std::vector<Segment> Parsed(const nlohmann::json& value, bool autoEscape) {
    std::vector<Segment> segments;
    std::string why;
    bool read = lanxi::onebot::ReadMessage(value, autoEscape, segments, why);
    FUZZ_EXPECT(read || !why.empty());
    return segments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(FuzzText(data, size));

    // Parsing only cuts and unescapes: it never yields more bytes than it read.
    std::vector<Segment> segments = lanxi::onebot::ParseCq(text);
    FUZZ_EXPECT(SegmentBytes(segments) <= size);
    CheckRobotText(segments, size);

    // Escaped text is one text segment with the text itself; an escaped value is the value,
    // whatever commas, brackets, equals signs or escapes it holds.
    for (bool inValue : {false, true}) {
        std::string escaped = lanxi::onebot::EscapeCq(text, inValue);
        FUZZ_EXPECT(escaped.size() <= 5 * size);
        FUZZ_EXPECT(lanxi::onebot::UnescapeCq(escaped) == text);
    }
    std::vector<Segment> again = lanxi::onebot::ParseCq(lanxi::onebot::EscapeCq(text, false));
    FUZZ_EXPECT(again.size() == (text.empty() ? 0u : 1u));
    if (!again.empty()) FUZZ_EXPECT(again[0].type == "text" && again[0].Get("text") == text);
    again = lanxi::onebot::ParseCq("[CQ:image,file=" + lanxi::onebot::EscapeCq(text, true) + ",x=1]");
    FUZZ_EXPECT(again.size() == 1 && again[0].type == "image" && again[0].Get("file") == text &&
                again[0].Get("x") == "1");

    // The robot's own pieces (the bytes as GBK) come back from both forms as they went out.
    const std::vector<lanxi::MessagePiece> pieces = {{lanxi::MessagePiece::Text, text, 0},
                                                     {lanxi::MessagePiece::Face, "", 14},
                                                     {lanxi::MessagePiece::Picture, text, 0}};
    const std::string utf8 = lanxi::GbkToUtf8(text);
    auto checkBack = [&](const std::vector<Segment>& back, bool textKept) {
        std::size_t at = textKept ? 1 : 0;
        FUZZ_EXPECT(back.size() == at + 2);
        if (textKept) FUZZ_EXPECT(back[0].type == "text" && back[0].Get("text") == utf8);
        FUZZ_EXPECT(back[at].type == "face" && back[at].Get("id") == "14");
        FUZZ_EXPECT(back[at + 1].type == "image" && back[at + 1].Get("file") == utf8);
    };
    // An empty text leaves nothing in a CQ string; the array keeps its segment.
    checkBack(lanxi::onebot::ParseCq(lanxi::onebot::PiecesAsCq(pieces)), !utf8.empty());
    checkBack(Parsed(lanxi::onebot::PiecesAsArray(pieces), false), true);

    // The same bytes as a request's message value.
    nlohmann::json value = lanxi::onebot::ParseOutsideJson(text);
    if (!value.is_discarded()) {
        CheckRobotText(Parsed(value, false), size);
        std::vector<Segment> plain = Parsed(value, true);
        if (value.is_string()) FUZZ_EXPECT(plain.size() == 1 && plain[0].Get("text") == value.get<std::string>());
        CheckRobotText(plain, size);
    }
    return 0;
}
