// group.ini, the group rules: the rules read, written and read again are the same rules, each
// cell as the writer stores it (line breaks left out, an empty cell as one space).

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "settings/settings_store.h"

namespace {

std::string Stored(const std::string& cell) {
    std::string out;
    for (char c : cell)
        if (c != '\r' && c != '\n') out += c;
    return out.empty() ? " " : out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<lanxi::GroupRule> rules = lanxi::ParseGroupRules(FuzzText(data, size));
    std::vector<lanxi::GroupRule> expected;
    for (const lanxi::GroupRule& rule : rules)
        expected.push_back({Stored(rule.groups), Stored(rule.members), Stored(rule.reason)});
    std::vector<lanxi::GroupRule> once = lanxi::ParseGroupRules(lanxi::SerializeGroupRules(rules));
    FUZZ_EXPECT(once == expected);
    FUZZ_EXPECT(lanxi::ParseGroupRules(lanxi::SerializeGroupRules(once)) == once);
    return 0;
}
