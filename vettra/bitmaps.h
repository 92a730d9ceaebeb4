// The checklist's row images (resources 138, 139 and 140): 16 x 15 pixel,
// 256-colour bitmaps, kept in the program as palette and pixel rows.
//
// Loading maps the pale grey of the images' background to the system's
// button-face colour, as LR_LOADMAP3DCOLORS does, so a loaded image follows
// the system colours and is loaded again when they change. Nothing throws;
// an id that is no image gives an empty bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Vettra {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct Bitmap {
    int id = 0;
    int width = 0;
    int height = 0;
    std::vector<Rgb> palette;           // at most 256 colours
    std::vector<std::uint8_t> indexes;  // width x height, rows from the top
    bool empty() const { return indexes.empty(); }
    Rgb pixel(int x, int y) const { return palette[indexes[static_cast<std::size_t>(y * width + x)]]; }
};

// The image as stored, and as loaded against today's system colours.
Bitmap stored_bitmap(int id);
Bitmap load_bitmap(int id);

// The image as a Windows bitmap file (BITMAPFILEHEADER, BITMAPINFOHEADER,
// a 256-entry colour table, rows from the bottom); empty for no image.
std::vector<std::uint8_t> bmp_file(const Bitmap& bitmap);

}  // namespace Vettra
