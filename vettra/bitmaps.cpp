/*
 * Builds the checklist's row images from character art held in the program. stored_bitmap turns a
 * grid into palette indexes 0 to 3 over a 256-entry palette. load_bitmap starts from that result
 * and rewrites only palette colours. bmp_file writes either result as a bottom-up 8-bit BMP, and
 * it needs indexes to hold width times height entries, rows from the top.
 */
#include "vettra/bitmaps.h"

#include <string_view>

#include "platform/ui/gdi.h"
#include "vettra/resource.h"

namespace Vettra {
namespace {

// Each art row must be kWidth characters long, since stored_bitmap appends one index per character
// and bmp_file reads width times height of them.
constexpr int kWidth = 16, kHeight = 15;
// The background every image shares; loading maps it to the button face.
constexpr Rgb kBackground{192, 192, 192};

// Pixel rows: '.' background, 'o' the disc's rim, 'F' its fill, 'M' the mark.
using Art = std::array<std::string_view, kHeight>;
constexpr Art kTick = {"................", ".....ooooo......", "...ooFFFFFoo....", "..oFFFFFFFFFo...",
                       "..oFFFFFFFMFo...", ".oFFFFFFFMMFFo..", ".oFFFFFFMMFFFo..", ".oFMFFFMMFFFFo..",
                       ".oFMMFMMFFFFFo..", ".oFFMMMFFFFFFo..", "..oFFMFFFFFFo...", "..oFFFFFFFFFo...",
                       "...ooFFFFFoo....", ".....ooooo......", "................"};
constexpr Art kCross = {"................", ".....ooooo......", "...ooFFFFFoo....", "..oFFFFFFFFFo...",
                        "..oFMFFFFFMFo...", ".oFFFMFFFMFFFo..", ".oFFFFMFMFFFFo..", ".oFFFFFMFFFFFo..",
                        ".oFFFFMFMFFFFo..", ".oFFFMFFFMFFFo..", "..oFMFFFFFMFo...", "..oFFFFFFFFFo...",
                        "...ooFFFFFoo....", ".....ooooo......", "................"};
constexpr Art kQuestion = {"................", ".....ooooo......", "...ooFFFFFoo....", "..oFFFMMMFFFo...",
                           "..oFFMFFFMFFo...", ".oFFFFFFFMFFFo..", ".oFFFFFFMFFFFo..", ".oFFFFFMFFFFFo..",
                           ".oFFFFFMFFFFFo..", ".oFFFFFFFFFFFo..", "..oFFFFMFFFFo...", "..oFFFFFFFFFo...",
                           "...ooFFFFFoo....", ".....ooooo......", "................"};

struct Image {
    int id;
    const Art* art;
    Rgb rim, fill, mark;
};
constexpr Image kImages[] = {
    {resources::kPassed, &kTick, {0, 100, 0}, {0, 170, 0}, {255, 255, 255}},                 // green, white tick
    {resources::kFailed, &kCross, {128, 0, 0}, {220, 30, 30}, {110, 0, 0}},                  // red, dark red cross
    {resources::kNotDetermined, &kQuestion, {150, 150, 160}, {228, 228, 232}, {0, 0, 200}},  // pale grey, blue mark
};

// These are little-endian writers: put16 keeps only the low 16 bits, so put16(out, 0x1234) appends
// 0x34 then 0x12, and put32 writes its low half before its high half.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

Bitmap stored_bitmap(int id) {
    for (const Image& image : kImages) {
        if (image.id != id) continue;
        Bitmap b;
        b.id = id;
        b.width = kWidth;
        b.height = kHeight;
        // Entries 4 to 255 stay black, so the palette always has 256 colours, matching the table
        // bmp_file writes.
        b.palette.assign(256, Rgb{0, 0, 0});
        b.palette[0] = kBackground;
        b.palette[1] = image.rim;
        b.palette[2] = image.fill;
        b.palette[3] = image.mark;
        // Any character other than 'o', 'F' or 'M' becomes index 0, the background; rows go in top
        // first, giving 16 x 15 = 240 indexes.
        for (std::string_view row : *image.art)
            for (char c : row) b.indexes.push_back(c == 'o' ? 1 : c == 'F' ? 2 : c == 'M' ? 3 : 0);
        return b;
    }
    return {};
}

// Every palette entry equal to kBackground is replaced, not just index 0. An unknown id gives an
// empty palette, so the loop does nothing and the result stays empty.
Bitmap load_bitmap(int id) {
    Bitmap b = stored_bitmap(id);
    const ui::COLORREF face = ui::GetSysColor(ui::COLOR_BTNFACE);
    for (Rgb& c : b.palette)
        if (c == kBackground)
            c = Rgb{static_cast<std::uint8_t>(ui::GetRValue(face)), static_cast<std::uint8_t>(ui::GetGValue(face)),
                    static_cast<std::uint8_t>(ui::GetBValue(face))};
    return b;
}

std::vector<std::uint8_t> bmp_file(const Bitmap& bitmap) {
    if (bitmap.empty()) return {};
    // Rows are padded to a multiple of four bytes: width 16 gives (16 + 3) & ~3 = 16, width 15
    // also 16, width 17 gives 20.
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(bitmap.width) + 3) & ~3u;
    // This is the file header, the info header and 256 four-byte colour entries: 14 + 40 + 1024 =
    // 1078 bytes, so a 16 x 15 image makes a file of 1078 + 240 = 1318 bytes.
    const std::uint32_t headers = 14 + 40 + 256 * 4;
    const std::uint32_t pixels = rowBytes * static_cast<std::uint32_t>(bitmap.height);
    std::vector<std::uint8_t> out;
    out.reserve(headers + pixels);
    // BITMAPFILEHEADER: "BM", file size, two reserved words, offset of the pixels.
    out.push_back('B');
    out.push_back('M');
    put32(out, headers + pixels);
    put32(out, 0);
    put32(out, headers);
    // BITMAPINFOHEADER: its size, width, height (positive: bottom-up), one
    // plane, 8 bits per pixel, no compression, the pixel bytes, 2835 pixels
    // per metre (72 dpi) both ways, 256 colours used, all important.
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(bitmap.width));
    put32(out, static_cast<std::uint32_t>(bitmap.height));
    put16(out, 1);
    put16(out, 8);
    put32(out, 0);
    put32(out, pixels);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 256);
    put32(out, 0);
    // The colour table: blue, green, red, a reserved byte.
    for (std::size_t i = 0; i < 256; ++i) {
        const Rgb c = i < bitmap.palette.size() ? bitmap.palette[i] : Rgb{0, 0, 0};
        out.insert(out.end(), {c.b, c.g, c.r, 0});
    }
    // The file stores the bottom row first, so y runs from the last row of indexes up to row 0,
    // and each row is filled with zero bytes up to rowBytes.
    for (int y = bitmap.height - 1; y >= 0; --y) {
        for (int x = 0; x < bitmap.width; ++x)
            out.push_back(bitmap.indexes[static_cast<std::size_t>(y * bitmap.width + x)]);
        for (std::uint32_t x = static_cast<std::uint32_t>(bitmap.width); x < rowBytes; ++x) out.push_back(0);
    }
    return out;
}

}  // namespace Vettra
