// The font the framework draws printout decorations in: 8-point Arial, sized
// for the device context it is made for, so that a footer is the same size
// on paper whatever the device's resolution.
#pragma once

#include "platform/ui/gdi.h"

namespace Hxf {

constexpr int kPrintFontPoints = 8;

// A new font for `dc` (the caller deletes it with ui::DeleteObject); null
// when `dc` is not a device context.
ui::HFONT create_print_font(ui::HDC dc);

}  // namespace Hxf
