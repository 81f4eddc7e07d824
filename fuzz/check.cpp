// The login server's account check answer: ptui_checkVC('C','VALUE',…).

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "login/web_login.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = FuzzText(data, size);
    if (std::optional<std::string> value = lanxi::ReadCheckAnswer(body)) FUZZ_EXPECT(value->size() <= size);
    return 0;
}
