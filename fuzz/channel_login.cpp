// The channel server's login answer, which carries vfwebqq and psessionid.

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "login/channel_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lanxi::ChannelKeys keys = lanxi::ReadChannelLoginAnswer(FuzzText(data, size));
    FUZZ_EXPECT(keys.vfwebqq.size() < size + 1 && keys.psessionid.size() < size + 1);
    return 0;
}
