#include "framework/print_font.h"

namespace Hxf {

ui::HFONT create_print_font(ui::HDC dc) {
    int dpi = ui::GetDeviceCaps(dc, ui::LOGPIXELSY);
    if (dpi <= 0) return nullptr;
    // A negative height asks for the character height, as points convert to it.
    int height = -((kPrintFontPoints * dpi + 36) / 72);
    return ui::CreateFontW(height, 0, 0, 0, ui::FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
}

}  // namespace Hxf
