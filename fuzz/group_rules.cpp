// group.ini, the group rules: what is written and read back once is then kept as it is.

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "settings/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<lanxi::GroupRule> rules = lanxi::ParseGroupRules(FuzzText(data, size));
    std::vector<lanxi::GroupRule> once = lanxi::ParseGroupRules(lanxi::SerializeGroupRules(rules));
    FUZZ_EXPECT(once.size() == rules.size());
    FUZZ_EXPECT(lanxi::ParseGroupRules(lanxi::SerializeGroupRules(once)) == once);
    return 0;
}
