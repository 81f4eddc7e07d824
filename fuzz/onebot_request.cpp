// OneBot action requests: bytes as a WebSocket frame or an HTTP body (JSON or a form), read
// into the action, its parameters and its echo as the endpoint does before it calls the
// robot; for the send actions, the message down to the robot's text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expect.h"
#include "onebot/message.h"
#include "onebot/request.h"

namespace {

using json = nlohmann::json;

void CheckMessage(const json& params, std::size_t inputSize) {
    if (!params.is_object() || !params.contains("message")) return;
    for (bool autoEscape : {false, true}) {
        std::vector<lanxi::onebot::Segment> segments;
        std::string why;
        if (!lanxi::onebot::ReadMessage(params["message"], autoEscape, segments, why)) {
            FUZZ_EXPECT(!why.empty());
            continue;
        }
        lanxi::onebot::Outgoing out;
        std::string wording;
        if (!lanxi::onebot::SegmentsToRobotText(segments, out, wording)) FUZZ_EXPECT(!wording.empty());
        else FUZZ_EXPECT(out.text.size() <= 7 * inputSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(FuzzText(data, size));

    // As the endpoint parses every frame and body: nesting beyond the bound is refused before
    // any value is built, and nothing below may recurse deeper than that.
    json request = lanxi::onebot::ParseOutsideJson(text);
    if (!lanxi::onebot::NestingWithin(text)) FUZZ_EXPECT(request.is_discarded());
    if (!request.is_discarded()) {
        lanxi::onebot::ActionRequest read = lanxi::onebot::ReadRequest(request);
        const bool object = request.is_object();
        // What the request holds is taken as it is; only the "_async" ending is cut off.
        if (object && request.contains("echo")) FUZZ_EXPECT(read.echo == request["echo"]);
        else FUZZ_EXPECT(read.echo.is_null());
        if (object && request.contains("params")) FUZZ_EXPECT(read.params == request["params"]);
        else FUZZ_EXPECT(read.params == json::object());
        std::string named = object && request.contains("action") && request["action"].is_string()
                                ? request["action"].get<std::string>()
                                : std::string();
        FUZZ_EXPECT(named == read.action + (read.async ? "_async" : ""));
        FUZZ_EXPECT(!read.async || !read.action.empty());
        if (lanxi::onebot::KnownAction(read.action) && read.action.rfind("send_", 0) == 0)
            CheckMessage(read.params, size);
        // An HTTP body's fields go into the parameters the same way.
        if (object) CheckMessage(request, size);
    }

    // A form body: every field had its '=', and decoding never lengthens.
    std::size_t decoded = 0;
    for (const auto& [key, value] : lanxi::onebot::FormFields(text)) decoded += key.size() + value.size() + 1;
    FUZZ_EXPECT(decoded <= size);
    return 0;
}
