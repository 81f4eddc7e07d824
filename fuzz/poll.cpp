// The channel server's poll answer: cut into elements, each classified and, for the kinds
// that carry a message, its text cut and decoded.

#include <cstddef>
#include <cstdint>

#include "channel/events.h"
#include "expect.h"
#include "foundation/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view answer = FuzzText(data, size);
    std::size_t total = 0;
    for (const std::string& element : lanxi::CutPollAnswer(answer)) {
        total += element.size();
        lanxi::ElementClass kind = lanxi::ClassifyElement(element);
        if (kind.action == lanxi::ElementClass::Route) (void)lanxi::ContentText(element, kind.kind);
        // The numbers the router and the group notices read out of an element.
        for (const char* key : {"from_uin", "group_code", "info_seq", "send_uin", "id", "msg_type", "op_type",
                                "t_gcode", "t_new_member", "t_old_member", "t_uin", "t_request_uin"})
            FUZZ_EXPECT(lanxi::JsonNumberField(element, key).size() <= element.size());
        // Every message kind's cutting is run on every element, not only on the one it names.
        for (lanxi::EventKind any : {lanxi::EventKind::Message, lanxi::EventKind::GroupMessage,
                                     lanxi::EventKind::TempMessage})
            FUZZ_EXPECT(lanxi::ContentText(element, any).size() <= element.size());
    }
    // The elements are pieces of the answer.
    FUZZ_EXPECT(total <= answer.size());
    return 0;
}
