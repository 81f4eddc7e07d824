/*
 * Draws small RGB pictures in memory and encodes them as PNG with libpng. A Canvas starts all
 * white. CaptchaPng scatters light noise pixels, then stamps each character of the code as a 5 x 7
 * glyph scaled by five, with a random vertical offset and colour for each character. AvatarPng
 * fills a square inside a white frame with a colour taken from the first three bytes of the seed's
 * MD5 digest. Encode writes the canvas row by row into a string through a write callback and gives
 * an empty string when libpng fails.
 */
#include "sim/picture.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <png.h>

#include "sim/util.h"

namespace lanxi::sim {
namespace {

// One character's bitmap has seven rows of five cells. A cell is inked only where it holds '#';
// any other character leaves it blank.
struct Glyph {
    char letter;
    const char* rows[7];
};

// 5 x 7 capitals and digits, one string per row.
const Glyph kGlyphs[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "#   #", "##  #", "# # #", "#  ##", "#   #", "#   #"}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
};

// Lower-case letters are folded to capitals before the linear search. A character with no glyph,
// such as 'I', 'O', '0', '1' or punctuation, gives nullptr.
const Glyph* FindGlyph(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const Glyph& g : kGlyphs) {
        if (g.letter == c) return &g;
    }
    return nullptr;
}

// Pixels are packed RGB triples stored row by row, all bytes 255 at the start. Pixel (x, y) begins
// at byte (y * width + x) * 3, so pixel (2, 1) on a width of 130 begins at byte 396.
struct Canvas {
    int width, height;
    std::vector<std::uint8_t> rgb;
    Canvas(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w * h * 3), 255) {}
    void Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // Coordinates outside the canvas are ignored, so parts of glyphs that run past the right
        // or bottom edge are clipped.
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::size_t at = static_cast<std::size_t>((y * width + x) * 3);
        rgb[at] = r;
        rgb[at + 1] = g;
        rgb[at + 2] = b;
    }
};

// libpng calls this for each chunk of encoded output. The io pointer is the string given to
// png_set_write_fn, so the chunks pile up in it in order.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}
// The output goes into a string in memory, so a flush has nothing to do.
void FlushNothing(png_structp) {}

std::string Encode(const Canvas& canvas) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. The write structs are destroyed and an empty
    // string is returned, so callers see a failure as an empty result.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::string();
    }
    png_set_write_fn(png, &out, AppendBytes, FlushNothing);
    // The header declares 8 bits per channel, RGB, no interlacing. This matches the canvas layout,
    // so each row is width * 3 bytes.
    png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.width), static_cast<png_uint_32>(canvas.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < canvas.height; ++y) {
        // Row y starts at byte y * width * 3 of the packed buffer.
        png_write_row(png, const_cast<png_bytep>(&canvas.rgb[static_cast<std::size_t>(y * canvas.width * 3)]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

std::string CaptchaPng(const std::string& code) {
    Canvas canvas(130, 53);
    // Scatters 400 noise pixels with red 180, blue 200 and a random green. A pixel can be hit more
    // than once, so fewer than 400 may change.
    for (int i = 0; i < 400; ++i) {
        int x = static_cast<int>(RandomBetween(0, 129)), y = static_cast<int>(RandomBetween(0, 52));
        canvas.Set(x, y, 180, static_cast<std::uint8_t>(RandomBetween(150, 220)), 200);
    }
    // Each glyph cell becomes a 5 x 5 block, so a drawn character is 25 pixels wide and 35 pixels
    // tall.
    const int scale = 5;
    int x0 = 8;
    for (char c : code) {
        const Glyph* glyph = FindGlyph(c);
        // Each character gets its own vertical jitter above a base of row 6, plus its own red and
        // blue. The green stays at 30 so the ink stays darker than the noise.
        int y0 = 6 + static_cast<int>(RandomBetween(0, 10));
        std::uint8_t r = static_cast<std::uint8_t>(RandomBetween(0, 90));
        std::uint8_t b = static_cast<std::uint8_t>(RandomBetween(60, 160));
        if (glyph) {
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    if (glyph->rows[row][col] != '#') continue;
                    for (int dy = 0; dy < scale; ++dy) {
                        for (int dx = 0; dx < scale; ++dx) canvas.Set(x0 + col * scale + dx, y0 + row * scale + dy, r, 30, b);
                    }
                }
            }
        }
        // The pen advances 28 pixels (6 * 5 - 2) even when a character has no glyph, which leaves
        // a blank slot. Starting at x 8, the fourth character spans 92 to 116, and a fifth
        // starting at 120 is clipped after 10 pixels.
        x0 += 6 * scale - 2;
    }
    return Encode(canvas);
}

std::string AvatarPng(const std::string& seed) {
    // The digest bytes fix the colour, so the same seed always gets the same avatar.
    std::string digest = Md5Raw(seed);
    Canvas canvas(40, 40);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            // The frame is two pixels wide: x or y of 0, 1, 38 or 39 is white, and everything
            // inside uses digest bytes 0, 1 and 2 as red, green and blue.
            bool border = x < 2 || y < 2 || x > 37 || y > 37;
            canvas.Set(x, y, border ? 255 : static_cast<std::uint8_t>(digest[0]),
                       border ? 255 : static_cast<std::uint8_t>(digest[1]), border ? 255 : static_cast<std::uint8_t>(digest[2]));
        }
    }
    return Encode(canvas);
}

}  // namespace lanxi::sim
