// reply.ini, the keyword library: the pairs read, written and read again are the same pairs,
// as the writer stores them (line breaks left out of a pair; a pair whose reply is then empty
// cannot be stored and stays in memory only).

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "settings/settings_store.h"

namespace {

std::string WithoutBreaks(const std::string& cell) {
    std::string out;
    for (char c : cell)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<lanxi::ReplyPair> pairs = lanxi::ParseReplyLibrary(FuzzText(data, size));
    std::vector<lanxi::ReplyPair> expected;
    for (const lanxi::ReplyPair& pair : pairs) {
        lanxi::ReplyPair stored{WithoutBreaks(pair.keyword), WithoutBreaks(pair.reply)};
        if (!stored.reply.empty()) expected.push_back(stored);
    }
    std::string once = lanxi::SerializeReplyLibrary(pairs);
    FUZZ_EXPECT(lanxi::ParseReplyLibrary(once) == expected);
    FUZZ_EXPECT(lanxi::SerializeReplyLibrary(lanxi::ParseReplyLibrary(once)) == once);
    return 0;
}
