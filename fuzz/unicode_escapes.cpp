// The backslash-u decoder that turns the service's escaped texts into GBK.

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "foundation/charsets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = FuzzText(data, size);
    std::string decoded = lanxi::DecodeUnicodeEscapes(text);
    // Six bytes of escape never make more than four of GBK; a text without one stays as it is.
    FUZZ_EXPECT(decoded.size() <= text.size());
    if (text.find("\\u") == std::string_view::npos) FUZZ_EXPECT(decoded == text);
    return 0;
}
