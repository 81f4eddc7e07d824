// A plugin's info text (up to the first NUL byte) and, after it, a message to test its
// trigger against.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "expect.h"
#include "plugins/host.h"
#include "plugins/library.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = FuzzText(data, size);
    std::size_t nul = input.find('\0');
    std::string info(input.substr(0, nul));
    std::string message(nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1));
    // The text is copied from the plugin's buffer first, refused when no NUL ends it in time.
    std::string copied;
    std::size_t limit = size % 64;
    if (lanxi::CopyPluginText(info.c_str(), limit, copied)) FUZZ_EXPECT(copied.size() <= limit && copied == info);
    else FUZZ_EXPECT(info.size() > limit);
    std::string reason;
    std::optional<lanxi::PluginEntry> entry = lanxi::ParseInfoText(info, reason);
    FUZZ_EXPECT(entry.has_value() == reason.empty());
    if (!entry) return 0;
    (void)lanxi::FormOf(*entry);
    (void)lanxi::PluginLine(*entry);
    if (std::optional<std::string> argument = lanxi::TriggerArgument(*entry, message))
        FUZZ_EXPECT(argument->size() <= message.size());
    return 0;
}
