// The contact server's answers: friend list, group list, account lookup, stranger, own
// nickname and signature. Each list answer is converted from UTF-8 first, as the lists do.

#include <cstddef>
#include <cstdint>

#include "contacts/contacts.h"
#include "contacts/lookup.h"
#include "expect.h"
#include "foundation/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view answer = FuzzText(data, size);
    std::string gbk = lanxi::Utf8ToGbk(answer);
    for (const lanxi::FriendRow& row : lanxi::ReadFriendList(gbk)) FUZZ_EXPECT(row.uin.size() <= gbk.size());
    for (const lanxi::GroupRow& row : lanxi::ReadGroupList(gbk)) FUZZ_EXPECT(row.code.size() <= gbk.size());
    (void)lanxi::AccountFromAnswer(answer);
    (void)lanxi::NickFromAnswer(answer);
    (void)lanxi::JsonTextField(gbk, "lnick");
    (void)lanxi::JsonTextField(gbk, "nick");
    return 0;
}
