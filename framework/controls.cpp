/*
 * Builds the framework's custom controls: pixel transforms for disabled and colour-keyed button
 * glyphs, a wrapper over the common-controls tool bar, a text popup used as a tooltip, a lazily
 * bound theme library, and a push or toggle button. TBmpTxtButton routes its window messages
 * through procedure, which updates hot, pressed, focus and hover state and invalidates the window.
 * paint then turns that state into a Paint description instead of drawing. Hover tooltips come
 * from a timer that creates a ZEM::Popup. All buttons share one static UxThemeDLL whose entry
 * points are resolved once.
 */
#include "framework/controls.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/hxf.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message.h"

namespace ZEM {

namespace {

// Fixed metrics let sizes be estimated without measuring a font.
constexpr int kCharWidth = 7;
constexpr int kLineHeight = 16;

// Ten characters estimate as 70 pixels.
int text_width(std::size_t characters) { return static_cast<int>(characters) * kCharWidth; }

}  // namespace

// ---- Glyph pixels -------------------------------------------------------------

Pixel disabled_glyph_pixel(Pixel p, bool premultiplied) {
    // A hue rotation of the grey axis, scaled down and lifted by 0.4: every
    // colour ends up a light, slightly bluish grey.
    static const double kAngle = 0.6632251157578453;
    // Function statics, so these weights are computed once; red and green share one weight.
    static const double kRedGreen = 0.4 * std::cos(kAngle) * std::cos(std::numbers::pi / 4);
    static const double kBlue = 0.4 * std::sin(kAngle);
    // Light grey is the classic bitmaps' background; premultiplied ones
    // carry real transparency instead.
    if (!premultiplied && p == Pixel{192, 192, 192, 255}) p = Pixel{0, 0, 0, 0};
    // Ranges from 0 for black to 3 for white.
    double sum = (p.r + p.g + p.b) / 255.0;
    auto channel = [sum](double weight) {
        // Each channel is weight times sum plus 0.4, clamped to [0, 1]; black gives 0.4, which is
        // 102 in every channel.
        double v = std::clamp(weight * sum + 0.4, 0.0, 1.0);
        return static_cast<std::uint8_t>(std::lround(v * 255.0));
    };
    // Alpha passes through unchanged.
    return {channel(kRedGreen), channel(kRedGreen), channel(kBlue), p.a};
}

// The first stored pixel is the colour key. Every pixel matching its RGB, whatever its alpha,
// becomes fully transparent. An empty glyph comes back as an unchanged copy.
Glyph transparent_glyph(const Glyph& glyph) {
    Glyph out = glyph;
    if (out.empty()) return out;
    const Pixel key = glyph.pixels.front();
    for (Pixel& p : out.pixels)
        if (p.r == key.r && p.g == key.g && p.b == key.b) p = Pixel{0, 0, 0, 0};
    return out;
}

Glyph disabled_glyph(const Glyph& glyph) {
    Glyph out = glyph;
    // The glyph's premultiplied flag decides whether light grey counts as background.
    for (Pixel& p : out.pixels) p = disabled_glyph_pixel(p, glyph.premultiplied);
    return out;
}

// ---- Tool bar -------------------------------------------------------------------

const char* XCommCtrl::what() const noexcept { return "the common controls library cannot be used"; }

// Delegates with the common-controls tool bar class and no extra styles.
ToolBar::ToolBar(ui::HWND parent, int id, int x, int y, int width, int height)
    : ToolBar(parent, id, x, y, width, height, u"ToolbarWindow32", 0) {}

ToolBar::ToolBar(ui::HWND parent, int id, int x, int y, int width, int height, const char16_t* windowClass,
                 DWORD addStyles, ui::WNDPROC procedure)
    : parent_(parent), id_(id), place_{x, y, x + width, y + height}, class_(windowClass),
      procedure_(std::move(procedure)) {
    // A control starts as a visible tab stop opening a group; a bar sizes
    // and places itself where it is put, is no tab stop and opens no group.
    style_ = ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_GROUP | ui::WS_TABSTOP | addStyles;
    style_ |= ui::CCS_NORESIZE | ui::CCS_NOPARENTALIGN | ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN;
    // This runs after addStyles is merged, so a caller cannot make a bar a tab stop or a group
    // start through addStyles.
    style_ &= ~(ui::WS_GROUP | ui::WS_TABSTOP);
}

// The bar owns the image list it was last given, since set_image_list destroys the previous one,
// so both are released here.
ToolBar::~ToolBar() {
    if (hwnd_) ui::DestroyWindow(hwnd_);
    if (images_) ui::ImageList_Destroy(images_);
}

// Registers the bar classes before creating the window; either failure throws XCommCtrl. The
// window is placed by MoveWindow afterwards because CreateWindowExW takes no rectangle here.
void ToolBar::create() {
    ui::INITCOMMONCONTROLSEX init{sizeof(ui::INITCOMMONCONTROLSEX), ui::ICC_BAR_CLASSES};
    if (!ui::InitCommonControlsEx(&init)) throw XCommCtrl();
    hwnd_ = ui::CreateWindowExW(0, class_.c_str(), u"", style_, parent_, id_, procedure_);
    if (!hwnd_) throw XCommCtrl();
    ui::MoveWindow(hwnd_, place_.left, place_.top, place_.right - place_.left, place_.bottom - place_.top, ui::TRUE);
    setup();
}

// ORs the setup styles into what the window already has instead of replacing it. The button
// structure size is sent before any button is added, and a list set before create is attached now.
void ToolBar::setup() {
    auto style = static_cast<DWORD>(ui::GetWindowLongPtrW(hwnd_, ui::GWL_STYLE));
    ui::SetWindowLongPtrW(hwnd_, ui::GWL_STYLE, style | kSetupStyles);
    auto extended = static_cast<DWORD>(ui::SendMessageW(hwnd_, ui::TB_GETEXTENDEDSTYLE, 0, 0));
    ui::SendMessageW(hwnd_, ui::TB_SETEXTENDEDSTYLE, 0, extended | kSetupExtendedStyles);
    ui::SendMessageW(hwnd_, ui::TB_BUTTONSTRUCTSIZE, kButtonStructSize, 0);
    if (images_) ui::SendMessageW(hwnd_, ui::TB_SETIMAGELIST, 0, reinterpret_cast<ui::LPARAM>(images_));
}

void ToolBar::set_image_list(ui::HIMAGELIST list) {
    // The same list again is ignored, so it is never destroyed while in use; otherwise the bar
    // switches to the new list before the old one is destroyed.
    if (list == images_) return;
    if (hwnd_) ui::SendMessageW(hwnd_, ui::TB_SETIMAGELIST, 0, reinterpret_cast<ui::LPARAM>(list));
    if (images_) ui::ImageList_Destroy(images_);
    images_ = list;
}

// ---- Popup ------------------------------------------------------------------------

Popup::Popup(ui::HWND owner, ui::POINT at, ZEM::String text) : text_(std::move(text)) {
    // One pixel of border on each side leaves kMaxWidth minus 2 for text.
    const int inner = kMaxWidth - 2;
    const int wide = text_width(text_.view().size());
    // Estimated width divided by the inner width and rounded up, with at least one line, so empty
    // text still gets one line.
    const int lines = std::max(1, (wide + inner - 1) / inner);
    const int width = std::min(wide, inner) + 2;
    const int height = lines * kLineHeight + 2;

    hwnd_ = ui::CreateWindowExW(ui::WS_EX_TOOLWINDOW | ui::WS_EX_TOPMOST, u"ZEMPopup", text_.c_str(), ui::WS_POPUP,
                                owner);
    // A failed creation leaves hwnd_ null, and the destructor checks for that.
    if (!hwnd_) return;
    ui::MONITORINFO info{sizeof(ui::MONITORINFO), {}, {}, 0};
    ui::POINT place = at;
    if (ui::GetMonitorInfoW(ui::MonitorFromPoint(at, ui::MONITOR_DEFAULTTONEAREST), &info)) {
        const ui::RECT& work = info.rcWork;
        // The popup is pulled inside the monitor's work area. Clamping to right and bottom happens
        // first, so left and top win when the popup is larger than the area.
        place.x = std::max(std::min(place.x, work.right - width), work.left);
        place.y = std::max(std::min(place.y, work.bottom - height), work.top);
    }
    // No repaint is requested because the window is not shown yet.
    ui::MoveWindow(hwnd_, place.x, place.y, width, height, ui::FALSE);
    // An application running invisibly shows no windows at all.
    if (Hxf::setting_bool(Hxf::kSettingVisible, true)) ui::ShowWindow(hwnd_, ui::SW_SHOWNOACTIVATE);
}

Popup::~Popup() {
    if (hwnd_) ui::DestroyWindow(hwnd_);
}

Popup::Paint Popup::paint() const {
    ui::RECT client{0, 0, 0, 0};
    ui::GetClientRect(hwnd_, &client);
    // The text rectangle starts one pixel in to clear the border.
    return {kBackground, kTextColour, std::u16string(text_.view()),
            {client.left + 1, client.top + 1, client.right, client.bottom}, ui::DT_WORDBREAK};
}

}  // namespace ZEM

namespace ZEMLinkingUtils {

UxThemeDLL& UxThemeDLL::instance() {
    // A function-local static: built on first use, with initialisation the language makes
    // thread-safe, and destroyed at exit.
    static UxThemeDLL themes;
    return themes;
}

UxThemeDLL::UxThemeDLL(const char16_t* moduleName) : moduleName_(moduleName) {}

UxThemeDLL::~UxThemeDLL() {
    // Never loaded or already gone: nothing to free, and nothing to report.
    if (module_) (void)sys::FreeLibrary(module_);
}

void UxThemeDLL::bind() {
    // call_once makes a single load attempt even across threads. A failed load is never retried,
    // so later calls see null entry points.
    std::call_once(bound_, [this] {
        module_ = sys::LoadLibraryW(moduleName_.c_str());
        if (!module_) return;
        open_ = reinterpret_cast<decltype(open_)>(sys::GetProcAddress(module_, "OpenThemeData"));
        close_ = reinterpret_cast<decltype(close_)>(sys::GetProcAddress(module_, "CloseThemeData"));
    });
}

sys::HMODULE UxThemeDLL::module() {
    bind();
    return module_;
}

ui::HTHEME UxThemeDLL::OpenThemeData(ui::HWND hwnd, const char16_t* classList) {
    bind();
    // With no library or no entry point, the result is null, which paint treats as no theme.
    return open_ ? open_(hwnd, classList) : nullptr;
}

HRESULT UxThemeDLL::CloseThemeData(ui::HTHEME theme) {
    bind();
    return close_ ? close_(theme) : E_FAIL;
}

}  // namespace ZEMLinkingUtils

namespace ZEMControls {

using ZEM::Glyph;

// The window procedure is a lambda capturing this, so the object must stay at this address while
// its window exists. hwnd_ stays null if creation fails.
TBmpTxtButton::TBmpTxtButton(ui::HWND parent, int id, ZEM::String tooltip, Options options)
    : parent_(parent), id_(id), tooltipText_(std::move(tooltip)), themeClass_(options.themeClass), kind_(options.kind) {
    if (options.isDefault) state_ |= kDefault;
    const ui::RECT& r = options.place;
    hwnd_ = ui::CreateWindowExW(0, u"Button", options.text.c_str(), ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP,
                                parent, id, [this](ui::HWND h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) {
                                    return procedure(h, m, w, l);
                                });
    if (hwnd_) ui::MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, ui::FALSE);
}

TBmpTxtButton::TBmpTxtButton(ui::HWND parent, int id, ZEM::String tooltip)
    : TBmpTxtButton(parent, id, std::move(tooltip), Options{}) {}

TBmpTxtButton::~TBmpTxtButton() {
    if (hwnd_) ui::DestroyWindow(hwnd_);
}

void TBmpTxtButton::set_glyph(Cell cell, Glyph glyph) {
    // Indexed by the cell's integer value: 0 → kHasGlyph, 1 → kPressedCell, 2 → kDisabledCell. An
    // empty glyph clears the flag, so paint falls back to another cell.
    static constexpr unsigned kBits[] = {kHasGlyph, kPressedCell, kDisabledCell};
    const auto i = static_cast<int>(cell);
    if (glyph.empty())
        state_ &= ~kBits[i];
    else
        state_ |= kBits[i];
    cells_[i] = std::move(glyph);
    invalidate();
}

// Merges stored flags with live ones; the text length is queried each time, so text set on the
// window later is seen.
unsigned TBmpTxtButton::state() const {
    unsigned s = state_;
    if (pressed_) s |= kPressed;
    if (hot_ || focused_) s |= kFocusedHot;
    if (ui::GetWindowTextLengthW(hwnd_) > 0) s |= kHasText;
    return s;
}

void TBmpTxtButton::invalidate() {
    // Fails only for a window that is gone, which has nothing to repaint.
    if (hwnd_) (void)ui::InvalidateRect(hwnd_, nullptr, ui::FALSE);
}

// Hot tracking, the unshifted pressed look and the raised focus frame all hinge only on the theme
// class being "TOOLBAR".
bool TBmpTxtButton::is_toolbar() const { return themeClass_ == u"TOOLBAR"; }

bool TBmpTxtButton::inside(ui::POINT at) const {
    ui::RECT client;
    return ui::GetClientRect(hwnd_, &client) && ui::PtInRect(&client, at);
}

ui::LRESULT TBmpTxtButton::procedure(ui::HWND h, ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam) {
    // Only mouse messages carry a position here; other messages ignore at.
    const ui::POINT at{ui::GET_X_LPARAM(lParam), ui::GET_Y_LPARAM(lParam)};
    switch (msg) {
        case ui::WM_MOUSEMOVE:
            mouse_move(at);
            return 0;
        case ui::WM_MOUSELEAVE:
            tracking_ = false;
            stop_hover();
            pointer_left();
            return 0;
        case ui::WM_TIMER:
            if (wParam != kHoverTimer) break;
            timer_tick();
            return 0;
        // Capture makes the button-up arrive here even outside the button. The pressed look goes
        // through BM_SETSTATE, so pressed_ changes in one place only.
        case ui::WM_LBUTTONDOWN:
            stop_hover();
            ui::SetCapture(h);
            ui::SendMessageW(h, ui::BM_SETSTATE, ui::TRUE, 0);
            return 0;
        case ui::WM_LBUTTONUP:
            left_button_up(at);
            return 0;
        case ui::BM_SETSTATE:
            pressed_ = wParam != 0;
            invalidate();
            return 0;
        case ui::BM_GETSTATE:
            return (pressed_ ? ui::BST_PUSHED : 0) | (focused_ ? ui::BST_FOCUS : 0) | (hot_ ? ui::BST_HOT : 0);
        case ui::WM_ENABLE:
            enable(wParam != 0);
            return 0;
        case ui::WM_SETFOCUS:
        case ui::WM_KILLFOCUS:
            focused_ = msg == ui::WM_SETFOCUS;
            invalidate();
            return 0;
        // Clearing hwnd_ keeps the destructor from destroying the window twice and makes later
        // calls skip the dead handle.
        case ui::WM_DESTROY:
            ui::KillTimer(h, kHoverTimer);
            tooltip_.reset();
            if (ui::GetCapture() == h) ui::ReleaseCapture();
            hwnd_ = nullptr;
            return 0;
        default:
            break;
    }
    return ui::DefWindowProcW(h, msg, wParam, lParam);
}

void TBmpTxtButton::mouse_move(ui::POINT at) {
    // Leave tracking is re-armed after each WM_MOUSELEAVE, which resets tracking_.
    if (!tracking_) {
        ui::TRACKMOUSEEVENT track{sizeof(ui::TRACKMOUSEEVENT), ui::TME_LEAVE, hwnd_, 0};
        tracking_ = ui::TrackMouseEvent(&track) != ui::FALSE;
    }
    // Restarting the timer on every move makes the tooltip wait for the
    // pointer to rest.
    if (!tooltipText_.empty() && !tooltip_) ui::SetTimer(hwnd_, kHoverTimer, kHoverPeriod);
    // Only tool-bar-styled buttons track the hot state.
    if (!is_toolbar()) return;
    const bool in = inside(at);
    if (in && !hot_) {
        hot_ = true;
        invalidate();
    } else if (!in && (hot_ || (kind_ == Push && pressed_))) {
        pointer_left();
    }
}

void TBmpTxtButton::pointer_left() {
    hot_ = false;
    // A flat push button pressed and dragged off lets go, so releasing
    // outside looks like what it is: no click.
    if (is_toolbar() && kind_ == Push && pressed_) ui::SendMessageW(hwnd_, ui::BM_SETSTATE, ui::FALSE, 0);
    invalidate();
}

void TBmpTxtButton::timer_tick() {
    // Time is counted in timer periods, so the first tick already reaches kHoverPeriod and creates
    // the popup. Once the count passes kTooltipLifetime, hovering stops and the popup is
    // destroyed.
    hoverTime_ += static_cast<int>(kHoverPeriod);
    if (hoverTime_ > kTooltipLifetime) {
        stop_hover();
        return;
    }
    if (!tooltip_ && hoverTime_ >= static_cast<int>(kHoverPeriod)) {
        ui::POINT at{0, 0};
        ui::GetCursorPos(&at);
        tooltip_ = std::make_unique<ZEM::Popup>(
            hwnd_, ui::POINT{at.x + kTooltipOffset.x, at.y + kTooltipOffset.y}, tooltipText_);
    }
}

// The counter is reset so the next hover starts from zero; KillTimer is skipped once the window is
// gone.
void TBmpTxtButton::stop_hover() {
    if (hwnd_) ui::KillTimer(hwnd_, kHoverTimer);
    tooltip_.reset();
    hoverTime_ = 0;
}

void TBmpTxtButton::left_button_up(ui::POINT at) {
    // Acts only if this button holds the capture, that is, the press began here. self is copied
    // because the parent's handler may destroy this object.
    const ui::HWND self = hwnd_;
    if (ui::GetCapture() != self) return;
    if (kind_ == Push) {
        ui::SendMessageW(self, ui::BM_SETSTATE, ui::FALSE, 0);
    } else {
        // A toggle button keeps showing its toggled state as the pressed look.
        toggled_ = !toggled_;
        ui::SendMessageW(self, ui::BM_SETSTATE, toggled_ ? ui::TRUE : ui::FALSE, 0);
    }
    if (inside(at)) {
        ui::SendMessageW(parent_, ui::WM_COMMAND, ui::MAKEWPARAM(static_cast<ui::WORD>(id_), ui::BN_CLICKED),
                         reinterpret_cast<ui::LPARAM>(self));
        // The parent may have destroyed the button (and this object) by now.
        if (!ui::IsWindow(self)) return;
    }
    // Capture is released only after the notification, and only if the window survived it.
    ui::ReleaseCapture();
    invalidate();
}

void TBmpTxtButton::enable(bool on) {
    if (on) {
        state_ &= ~kDisabled;
    } else {
        // Disabling drops capture and a push button's pressed look; a toggle keeps showing its
        // state.
        if (ui::GetCapture() == hwnd_) ui::ReleaseCapture();
        if (kind_ == Push) pressed_ = false;
        state_ |= kDisabled;
    }
    invalidate();
}

TBmpTxtButton::Layout TBmpTxtButton::LayoutTextGlyph(const ui::RECT& client, const std::u16string& text,
                                                     const Glyph* glyph) const {
    // Centres the glyph-plus-text block horizontally and each part vertically. Client 100×24 with
    // a 16×16 glyph and text "OK" (14 px): total 34, left 33, glyph at (33,4)-(49,20), text from x
    // 53, top 4. A block wider than the client starts left of it.
    constexpr int kGap = 4;
    const int tw = text.empty() ? 0 : ZEM::text_width(text.size());
    const int th = text.empty() ? 0 : ZEM::kLineHeight;
    const int gw = glyph ? glyph->width : 0;
    const int gh = glyph ? glyph->height : 0;
    const int total = gw + tw + (gw && tw ? kGap : 0);
    const int left = client.left + (client.right - client.left - total) / 2;
    const int height = client.bottom - client.top;
    Layout l;
    l.glyph = {left, client.top + (height - gh) / 2, left + gw, client.top + (height - gh) / 2 + gh};
    const int textLeft = left + gw + (gw && tw ? kGap : 0);
    l.text = {textLeft, client.top + (height - th) / 2, textLeft + tw, client.top + (height - th) / 2 + th};
    return l;
}

// The theme is opened for each paint and closed before returning, so Paint holds no theme handle.
// Once opening fails, noTheme_ stops further attempts. The theme state is chosen in priority
// order: disabled, pressed, hot, default, normal.
TBmpTxtButton::Paint TBmpTxtButton::paint() {
    Paint p{};
    const bool disabled = state_ & kDisabled;
    auto& themes = ZEMLinkingUtils::UxThemeDLL::instance();
    ui::HTHEME theme = nullptr;
    if (!noTheme_) {
        theme = themes.OpenThemeData(hwnd_, themeClass_.c_str());
        // Without visual styles now, without them for good.
        noTheme_ = theme == nullptr;
    }
    p.themed = theme != nullptr;
    if (p.themed) {
        if (useParentColour_) {
            p.background = Paint::Background::ParentBrush;
            p.parentBrush = ui::SendMessageW(parent_, ui::WM_CTLCOLORBTN, 0, reinterpret_cast<ui::LPARAM>(hwnd_));
        } else {
            p.background = Paint::Background::ThemeParent;
        }
        p.themePart = 1;
        p.themeState = disabled ? 4 : pressed_ ? 3 : hot_ ? 2 : (state_ & kDefault) ? 5 : 1;
    } else {
        p.background = Paint::Background::Face3D;
    }

    // Glyph and text.
    std::u16string text = ui::window_text(hwnd_);
    // Removes every '&' so mnemonic markers are neither drawn nor counted in the width.
    std::erase(text, u'&');
    p.text = text;
    p.textColour = !disabled ? Paint::TextColour::ButtonText
                   : ui::has_3d_look() ? Paint::TextColour::Embossed
                                       : Paint::TextColour::GrayText;
    p.hasGlyph = state_ & kHasGlyph;
    // A pressed or disabled cell is used only if one was set; otherwise the normal cell is used.
    p.cell = pressed_ && (state_ & kPressedCell)     ? Cell::Pressed
             : disabled && (state_ & kDisabledCell) ? Cell::Disabled
                                                     : Cell::Normal;
    const Glyph* glyph = p.hasGlyph ? &cells_[static_cast<int>(p.cell)] : nullptr;
    // The choice follows the disabled state, not the cell, so even a dedicated disabled cell goes
    // through disabled_glyph.
    if (glyph) p.glyph = disabled ? ZEM::disabled_glyph(*glyph) : ZEM::transparent_glyph(*glyph);
    ui::RECT client{0, 0, 0, 0};
    ui::GetClientRect(hwnd_, &client);
    Layout l = LayoutTextGlyph(client, text, glyph);
    // Pressed ordinary buttons shift their content one pixel down and right; a pressed cell
    // already looks pressed, so its glyph stays put.
    if (pressed_ && !is_toolbar()) {
        auto shift = [](ui::RECT& r) { r = {r.left + 1, r.top + 1, r.right + 1, r.bottom + 1}; };
        shift(l.text);
        if (p.cell != Cell::Pressed) shift(l.glyph);
    }
    p.textRect = l.text;
    p.glyphRect = l.glyph;
    if (theme) themes.CloseThemeData(theme);

    // Focus.
    p.focus = Paint::Focus::None;
    if (focused_) {
        // The focus rectangle is inset 3 pixels when themed and 2 otherwise; an unthemed tool bar
        // button instead gets a raised frame over the whole client.
        const int inset = p.themed ? 3 : 2;
        if (!p.themed && is_toolbar()) {
            p.focus = Paint::Focus::RaisedFrame;
            p.focusRect = client;
        } else {
            p.focus = Paint::Focus::Rect;
            p.focusRect = {client.left + inset, client.top + inset, client.right - inset, client.bottom - inset};
        }
    }
    return p;
}

}  // namespace ZEMControls
