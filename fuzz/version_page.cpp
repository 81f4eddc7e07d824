// The maker's update page (from the network, converted to GBK): the latest version between
// its markers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/update_notice.h"
#include "expect.h"
#include "foundation/text.h"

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
    // The version is outside text made safe to show: one line, at most its length.
    FUZZ_EXPECT(version.size() <= lanxi::kLatestVersionBytes);
    for (char c : version) FUZZ_EXPECT(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    // It is what the page holds between a version mark and the next "</p>" of that section
    // (both exactly, as the page is read), made one line.
    bool found = false;
    for (std::size_t at = section.find(kVersionMark); !found && at != std::string_view::npos;
         at = section.find(kVersionMark, at + 1)) {
        std::size_t from = at + kVersionMark.size(), end = section.find(kEnd, from);
        if (end == std::string_view::npos) break;
        found = lanxi::OneLineText(section.substr(from, end - from), lanxi::kLatestVersionBytes) == version;
    }
    FUZZ_EXPECT(found);

    // A page that is nothing but one well-formed section gives its version back.
    std::string plain;
    for (char c : version)
        if (c != '/' && c != '<' && static_cast<unsigned char>(c) < 0x80) plain += c;
    if (!plain.empty()) {
        std::string made = "<p>" + std::string(kOpen) + "</p><p>" + std::string(kVersionMark) + plain +
                           std::string(kEnd) + "<p>" + std::string(kClose) + "</p>";
        FUZZ_EXPECT(lanxi::VersionFromPage(made) == plain);
    }
    return 0;
}
