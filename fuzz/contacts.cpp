// The contact server's answers: friend list, group list, account lookup, stranger, own
// nickname and signature. Each list answer is converted from UTF-8 first, as the lists do.

#include <cstddef>
#include <cstdint>

#include "contacts/contacts.h"
#include "contacts/lookup.h"
#include "expect.h"
#include "foundation/charsets.h"
#include "foundation/text.h"

namespace {

constexpr auto npos = std::string_view::npos;

// A number field: after its name, up to the comma that ends it; a text field: after its name
// and opening quote, up to the closing quote. Both are looked for from `from` on.
void ExpectNumberField(std::string_view text, std::string_view name, const std::string& value, std::size_t from = 0) {
    if (value.empty()) return;
    FUZZ_EXPECT(value.find(',') == std::string::npos);
    FUZZ_EXPECT(FindField(text, from, "\"" + std::string(name) + "\":", value, ",") != npos);
}

void ExpectTextField(std::string_view text, std::string_view name, const std::string& value, std::size_t from = 0) {
    if (value.empty()) return;
    FUZZ_EXPECT(value.find('"') == std::string::npos);
    FUZZ_EXPECT(FindField(text, from, "\"" + std::string(name) + "\":\"", value, "\"") != npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view answer = FuzzText(data, size);
    std::string gbk = lanxi::Utf8ToGbk(answer);

    // A friend's uin is the last member of its entry: it runs to the entry's closing brace.
    // The rows come in the answer's order, each entry after the one before.
    std::size_t cursor = 0;
    for (const lanxi::FriendRow& row : lanxi::ReadFriendList(gbk)) {
        ExpectTextField(gbk, "nick", row.nick, cursor);
        if (row.uin.empty()) continue;
        std::size_t at = FindField(gbk, cursor, "\"uin\":", row.uin, "}");
        FUZZ_EXPECT(at != npos);
        cursor = at;
    }
    // A group's code comes last in its entry, its gid is a number field.
    cursor = 0;
    for (const lanxi::GroupRow& row : lanxi::ReadGroupList(gbk)) {
        ExpectNumberField(gbk, "gid", row.gid, cursor);
        ExpectTextField(gbk, "name", row.name, cursor);
        if (row.code.empty()) continue;
        std::size_t at = FindField(gbk, cursor, "\"code\":", row.code, "}");
        FUZZ_EXPECT(at != npos);
        cursor = at;
    }

    ExpectNumberField(answer, "account", lanxi::AccountFromAnswer(answer));
    // The nickname is decoded from its escapes; in an answer without any it is the field as
    // it stands.
    std::string nick = lanxi::NickFromAnswer(answer);
    if (gbk.find('\\') == std::string::npos) ExpectTextField(gbk, "nick", nick);
    ExpectTextField(gbk, "lnick", lanxi::JsonTextField(gbk, "lnick"));
    return 0;
}
