// The maker's update page (from the network, converted to GBK): the latest version between
// its markers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/update_notice.h"
#include "expect.h"

namespace {

// The markers as GBK bytes ("////开始", "////结束", "最新版="), whatever this file's
// execution character set.
constexpr std::string_view kOpen = "////\xBF\xAA\xCA\xBC";
constexpr std::string_view kClose = "////\xBD\xE1\xCA\xF8";
constexpr std::string_view kVersionMark = "\xD7\xEE\xD0\xC2\xB0\xE6=";
constexpr std::string_view kEnd = "</p>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string page(FuzzText(data, size));
    std::string version = lanxi::VersionFromPage(page);
    if (version.empty()) return 0;
    // The version stands between its mark and "</p>" inside the first section, which ends at
    // the first closing marker after the opening one.
    std::size_t open = page.find(kOpen);
    FUZZ_EXPECT(open != std::string::npos);
    std::size_t close = page.find(kClose, open + kOpen.size());
    FUZZ_EXPECT(close != std::string::npos);
    std::string_view section = std::string_view(page).substr(open + kOpen.size(), close - open - kOpen.size());
    FUZZ_EXPECT(version.find(kEnd) == std::string::npos);
    FUZZ_EXPECT(HasField(section, kVersionMark, version, kEnd));

    // A page that is nothing but one well-formed section gives its version back.
    std::string plain;
    for (char c : version)
        if (c != '/' && c != '<' && static_cast<unsigned char>(c) < 0x80) plain += c;
    if (!plain.empty()) {
        std::string made = "<p>" + std::string(kOpen) + "</p><p>" + std::string(kVersionMark) + plain + std::string(kEnd) +
                           "<p>" + std::string(kClose) + "</p>";
        FUZZ_EXPECT(lanxi::VersionFromPage(made) == plain);
    }
    return 0;
}
