// The login answer (ptuiCB('CODE',…)) and the cookie text it came with.

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "login/web_login.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = FuzzText(data, size);
    (void)lanxi::LoginAnswerFailure(body);
    std::string ptwebqq = lanxi::PtwebqqFromCookies(body);
    FUZZ_EXPECT(ptwebqq.find(';') == std::string::npos && ptwebqq.size() <= size);
    return 0;
}
