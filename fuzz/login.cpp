// The login answer (ptuiCB('CODE',…)) and the cookie text it came with.

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "login/web_login.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body = FuzzText(data, size);
    (void)lanxi::LoginAnswerFailure(body);
    // The cookie's value: after its name, up to the next cookie or the end of the text.
    std::string ptwebqq = lanxi::PtwebqqFromCookies(body);
    FUZZ_EXPECT(ptwebqq.find(';') == std::string::npos);
    if (!ptwebqq.empty()) FUZZ_EXPECT(HasField(body, "ptwebqq=", ptwebqq, ";", true));
    return 0;
}
