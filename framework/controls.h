// The framework's own controls for host windows: the tool bar strip, the
// glyph-and-text button with its hover tooltip, the tooltip window, the
// late-bound theme functions, and the washed-out grey of disabled glyphs.
//
// Nothing is drawn: painting answers a description of what would be
// drawn (themed or classic, the theme state, the text shown, its colour,
// the glyph cell and its pixels, the shift, the focus frame), so that the
// rules can be checked and a graphical driver could render it.
//
// Text measures: the model's font is 7 pixels per character and 16 pixels
// per line.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/visibility.h"
#include "framework/zem_string.h"
#include "platform/sys/module.h"
#include "platform/ui/input.h"
#include "platform/ui/toolbar.h"
#include "platform/ui/window.h"

namespace ZEM {

// ---- Glyph pixels -------------------------------------------------------------

struct Pixel {
    std::uint8_t r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

// One pixel of a disabled glyph: opaque light grey RGB(192, 192, 192) turns
// transparent (not in premultiplied bitmaps, where it is a real colour),
// then every channel becomes weight x (R + G + B) + 0.4 on a 0..1 scale,
// clamped; alpha passes unchanged. Black becomes RGB(102, 102, 102), white
// stays white.
Pixel disabled_glyph_pixel(Pixel p, bool premultiplied);

struct Glyph {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;  // rows from the top
    bool premultiplied = false;
    bool empty() const { return pixels.empty(); }
};
// An enabled glyph as copied: every pixel of the top-left pixel's colour
// becomes transparent.
Glyph transparent_glyph(const Glyph& glyph);
// A disabled glyph as drawn: every pixel through disabled_glyph_pixel.
Glyph disabled_glyph(const Glyph& glyph);

// ---- Tool bar -------------------------------------------------------------------

// The common controls library could not be used: the window library's error.
class ZEM_VISIBLE XCommCtrl : public std::exception {
public:
    const char* what() const noexcept override;
};

// A tool bar strip: a child control of its parent window, window class
// "ToolbarWindow32". Owns its window and its image list.
class ToolBar {
public:
    ToolBar(ui::HWND parent, int id, int x, int y, int width, int height);
    virtual ~ToolBar();
    ToolBar(const ToolBar&) = delete;
    ToolBar& operator=(const ToolBar&) = delete;

    // Creates the window in the parent and sets it up. Throws XCommCtrl
    // when the common controls library cannot register the bar classes.
    void create();
    ui::HWND handle() const { return hwnd_; }
    int id() const { return id_; }
    // Takes ownership (destroying a previous list); a created bar gets it
    // at once, otherwise at set-up.
    void set_image_list(ui::HIMAGELIST list);
    ui::HIMAGELIST image_list() const { return images_; }

    static constexpr DWORD kSetupStyles = ui::TBSTYLE_TRANSPARENT | ui::TBSTYLE_LIST | ui::TBSTYLE_FLAT |
                                              ui::TBSTYLE_TOOLTIPS | ui::CCS_NODIVIDER | ui::CCS_NOPARENTALIGN |
                                              ui::CCS_NORESIZE;
    static constexpr DWORD kSetupExtendedStyles =
        ui::TBSTYLE_EX_DOUBLEBUFFERED | ui::TBSTYLE_EX_HIDECLIPPEDBUTTONS | ui::TBSTYLE_EX_MIXEDBUTTONS;
    static constexpr ui::UINT kButtonStructSize = 32;

protected:
    // For bars that are another control underneath (a rebar band):
    // `windowClass` names it, `addStyles` joins the creation style and
    // `procedure` is that control's window procedure.
    ToolBar(ui::HWND parent, int id, int x, int y, int width, int height, const char16_t* windowClass,
            DWORD addStyles, ui::WNDPROC procedure = ui::ToolbarWindowProc);
    // Runs right after the window exists: the bar styles, the extended
    // styles, the button structure size and the image list.
    virtual void setup();

private:
    ui::HWND parent_;
    int id_;
    ui::RECT place_;
    std::u16string class_;
    DWORD style_;
    ui::WNDPROC procedure_;
    ui::HWND hwnd_ = nullptr;
    ui::HIMAGELIST images_ = nullptr;
};

// ---- Popup ------------------------------------------------------------------------

// A borderless tooltip window with a text. Shown without activation when
// created, unless the application runs invisibly ("zem\\application\\visible"
// false); kept inside the work area of the monitor at its position.
class Popup {
public:
    static constexpr ui::COLORREF kBackground = ui::RGB(255, 255, 225);
    static constexpr ui::COLORREF kTextColour = ui::RGB(0, 0, 0);
    static constexpr int kMaxWidth = 300;  // longer texts break into lines

    Popup(ui::HWND owner, ui::POINT at, ZEM::String text);
    ~Popup();
    Popup(const Popup&) = delete;
    Popup& operator=(const Popup&) = delete;

    ui::HWND handle() const { return hwnd_; }
    const ZEM::String& text() const { return text_; }

    struct Paint {
        ui::COLORREF background;
        ui::COLORREF textColour;
        std::u16string text;
        ui::RECT textRect;  // one pixel in from the top-left
        ui::UINT format;    // DrawTextW flags
    };
    Paint paint() const;

private:
    ui::HWND hwnd_ = nullptr;
    ZEM::String text_;
};

}  // namespace ZEM

namespace ZEMLinkingUtils {

// The theme functions, bound late: on first use (from any thread, once)
// the theme module is loaded by name and its procedures "OpenThemeData" and
// "CloseThemeData" are looked up by name. Without the module or a
// procedure, opening theme data fails, so buttons paint classically.
class UxThemeDLL {
public:
    // The process's theme functions, from the window system's theme module.
    static UxThemeDLL& instance();

    explicit UxThemeDLL(const char16_t* moduleName = ui::kThemeModule);
    ~UxThemeDLL();  // the module is freed with the object (instance(): at unload)
    UxThemeDLL(const UxThemeDLL&) = delete;
    UxThemeDLL& operator=(const UxThemeDLL&) = delete;

    // Null when the module or the procedure is missing, the system has no
    // visual styles or the class is unknown.
    ui::HTHEME OpenThemeData(ui::HWND hwnd, const char16_t* classList);
    // E_FAIL when the module or the procedure is missing.
    HRESULT CloseThemeData(ui::HTHEME theme);
    // The theme module, loaded on first use; null when it could not be.
    sys::HMODULE module();

private:
    void bind();

    std::u16string moduleName_;
    std::once_flag bound_;
    sys::HMODULE module_ = nullptr;
    ui::HTHEME (*open_)(ui::HWND, const char16_t*) = nullptr;
    HRESULT (*close_)(ui::HTHEME) = nullptr;
};

}  // namespace ZEMLinkingUtils

namespace ZEMControls {

// A button with a glyph and a text, drawn with the visual styles of its
// theme class when there are any; with a tooltip text it shows a tooltip
// after the pointer has rested on it for 500 ms, for 5 s. It tells its
// parent WM_COMMAND with BN_CLICKED when the left button is released over
// it. The object owns its child window.
class TBmpTxtButton {
public:
    enum Kind { Push = 0, Toggle = 1 };
    // Glyph-button state bits.
    enum : unsigned {
        kPressed = 1,
        kFocusedHot = 2,
        kDefault = 4,
        kDisabled = 8,
        kHasText = 16,
        kHasGlyph = 32,
        kPressedCell = 256,
        kDisabledCell = 512,
    };
    enum class Cell { Normal, Pressed, Disabled };

    static constexpr ui::UINT_PTR kHoverTimer = 1;
    static constexpr ui::UINT kHoverPeriod = 500;
    static constexpr int kTooltipLifetime = 5000;
    static constexpr ui::POINT kTooltipOffset{-3, 19};

    struct Options {
        std::u16string text;
        ui::RECT place{0, 0, 75, 23};  // in the parent's client area
        Kind kind = Push;
        const char16_t* themeClass = u"BUTTON";  // or u"TOOLBAR": flat and hot-tracked
        bool isDefault = false;
    };

    TBmpTxtButton(ui::HWND parent, int id, ZEM::String tooltip, Options options);
    TBmpTxtButton(ui::HWND parent, int id, ZEM::String tooltip);
    ~TBmpTxtButton();
    TBmpTxtButton(const TBmpTxtButton&) = delete;
    TBmpTxtButton& operator=(const TBmpTxtButton&) = delete;

    ui::HWND handle() const { return hwnd_; }
    // A cell of the glyph list; the pressed and disabled cells are used
    // only once given.
    void set_glyph(Cell cell, ZEM::Glyph glyph);
    // Fill with the parent's WM_CTLCOLORBTN brush instead of the themed
    // parent background.
    void set_use_parent_colour(bool on) { useParentColour_ = on; }

    unsigned state() const;
    bool toggled() const { return toggled_; }
    bool hot() const { return hot_; }
    bool no_theme() const { return noTheme_; }
    int hover_time() const { return hoverTime_; }
    const ZEM::Popup* tooltip() const { return tooltip_.get(); }

    struct Layout {
        ui::RECT text;
        ui::RECT glyph;
    };
    // Places glyph and text side by side (glyph first, 4 pixels apart),
    // centred in the client rectangle.
    Layout LayoutTextGlyph(const ui::RECT& client, const std::u16string& text, const ZEM::Glyph* glyph) const;

    struct Paint {
        enum class Background { ThemeParent, ParentBrush, Face3D };
        enum class TextColour { ButtonText, Embossed, GrayText };
        enum class Focus { None, Rect, RaisedFrame };
        bool themed;
        Background background;
        ui::LRESULT parentBrush;  // what WM_CTLCOLORBTN answered, for ParentBrush
        int themePart;            // 1 when themed
        int themeState;           // 4 disabled, 3 pressed, 2 hot, 5 default, 1; 0 classic
        std::u16string text;      // without "&"
        TextColour textColour;
        bool hasGlyph;
        Cell cell;
        ZEM::Glyph glyph;  // the cell as it lands
        ui::RECT textRect;
        ui::RECT glyphRect;
        Focus focus;
        ui::RECT focusRect;
    };
    // What painting now draws. Fails over to classic painting, for good,
    // when theme data cannot be opened.
    Paint paint();

private:
    ui::LRESULT procedure(ui::HWND h, ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam);
    void mouse_move(ui::POINT at);
    void timer_tick();
    void pointer_left();
    void stop_hover();
    void left_button_up(ui::POINT at);
    void enable(bool on);
    void invalidate();
    bool is_toolbar() const;
    bool inside(ui::POINT at) const;

    ui::HWND hwnd_ = nullptr;
    ui::HWND parent_;
    int id_;
    ZEM::String tooltipText_;
    std::u16string themeClass_;
    Kind kind_;
    std::unique_ptr<ZEM::Popup> tooltip_;
    int hoverTime_ = 0;
    bool toggled_ = false;
    unsigned state_ = 0;
    ZEM::Glyph cells_[3];
    bool noTheme_ = false, hot_ = false, pressed_ = false, tracking_ = false, focused_ = false;
    bool useParentColour_ = false;
};

}  // namespace ZEMControls
