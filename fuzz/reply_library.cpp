// reply.ini, the keyword library: parsed, written and parsed again gives the same pairs.

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "settings/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<lanxi::ReplyPair> pairs = lanxi::ParseReplyLibrary(FuzzText(data, size));
    std::vector<lanxi::ReplyPair> stored;
    for (const lanxi::ReplyPair& pair : pairs)
        if (!pair.reply.empty()) stored.push_back(pair);
    FUZZ_EXPECT(lanxi::ParseReplyLibrary(lanxi::SerializeReplyLibrary(pairs)) == stored);
    return 0;
}
