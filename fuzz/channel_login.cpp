// The channel server's login answer, which carries vfwebqq and psessionid.

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "login/channel_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view answer = FuzzText(data, size);
    lanxi::ChannelKeys keys = lanxi::ReadChannelLoginAnswer(answer);
    // Each key is a whole string value of its own member: after the key's name, up to the
    // quote that closes it.
    for (auto [name, value] :
         {std::pair{"\"vfwebqq\":\"", &keys.vfwebqq}, std::pair{"\"psessionid\":\"", &keys.psessionid}}) {
        if (value->empty()) continue;
        FUZZ_EXPECT(value->find('"') == std::string::npos);
        FUZZ_EXPECT(HasField(answer, name, *value, "\""));
    }
    return 0;
}
