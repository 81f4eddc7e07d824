// The web client host's custom-face list answer.

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "outgoing/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lanxi::PictureRows rows = lanxi::ReadPictureList(FuzzText(data, size));
    // Tags and names are parallel lists, so every row read must add exactly one of each.
    FUZZ_EXPECT(rows.tags.size() == rows.names.size());
    // Rows stay within a third of the input plus one: a 10-byte answer gives at most 4.
    FUZZ_EXPECT(rows.tags.size() <= size / 3 + 1);
    return 0;
}
