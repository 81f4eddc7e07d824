// reply.ini, the keyword library: what is written and read back once is then kept as it is
// (saving drops pairs without a reply and keeps line breaks out of a pair).

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "settings/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<lanxi::ReplyPair> pairs = lanxi::ParseReplyLibrary(FuzzText(data, size));
    std::string once = lanxi::SerializeReplyLibrary(pairs);
    FUZZ_EXPECT(lanxi::SerializeReplyLibrary(lanxi::ParseReplyLibrary(once)) == once);
    return 0;
}
