// The login server's account check answer: ptui_checkVC('C','VALUE',…).

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "login/web_login.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = FuzzText(data, size);
    std::optional<std::string> value = lanxi::ReadCheckAnswer(body);
    if (!value) return 0;
    // Taken only when the code says no captcha is needed, or when it is long enough to be a
    // captcha token; and then it is the second quoted argument, whole.
    FUZZ_EXPECT((size >= 15 && body[14] == '0') || value->size() >= 5);
    FUZZ_EXPECT(value->find('\'') == std::string::npos);
    if (!value->empty()) FUZZ_EXPECT(HasField(body, "','", *value, "'"));
    return 0;
}
