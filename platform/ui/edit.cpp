/*
 * Implements the window procedures of the edit and combo-box controls, and the helpers that query
 * or drive them. Each procedure factory makes a fresh state object and captures it in the lambda
 * it returns, so every window created with such a procedure has its own state. edit_tab_stops and
 * combo_box_items reach that state through state_of, which sends WM_NULL with a marker WPARAM;
 * each procedure answers with the address of its captured shared_ptr, and state_of reads a zero
 * answer as no state. type_text sets a field's window text, then sends the parent the WM_COMMAND
 * notification for that kind of field.
 */
#include "platform/ui/edit.h"

#include <memory>

#include "platform/ui/message.h"

namespace ui {
namespace {

// Only the tab stops live here: the text is the window text, and read-only is a style bit.
struct EditState {
    std::vector<int> tabStops;
};

struct ComboState {
    std::vector<std::u16string> items;
    // -1 means no selection, which is what CB_GETCURSEL reports.
    int selection = -1;
};

// The state lives with the procedure, so it goes with the window.
template <class State>
std::shared_ptr<State> state_of(HWND hwnd) {
    // The reply is the address of the shared_ptr captured by the procedure; dereferencing it gives
    // the caller its own reference.
    auto* p = reinterpret_cast<std::shared_ptr<State>*>(SendMessageW(hwnd, WM_NULL, 0x5354, 0));
    return p ? *p : nullptr;
}

}  // namespace

WNDPROC edit_procedure() {
    auto state = std::make_shared<EditState>();
    return [state](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        switch (msg) {
            case WM_NULL:
                if (w == 0x5354) return reinterpret_cast<LRESULT>(&state);
                break;
            case EM_SETTABSTOPS: {
                auto* stops = reinterpret_cast<const int*>(l);
                // w is the number of stops. A null array gives an empty range and clears the
                // stops; for example, w 2 with {32, 64} keeps two stops.
                state->tabStops.assign(stops, stops ? stops + w : stops);
                return TRUE;
            }
            case EM_SETREADONLY: {
                LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
                // Only the ES_READONLY bit changes, and is_typing_field reads that bit.
                SetWindowLongPtrW(hwnd, GWL_STYLE, w ? (style | ES_READONLY) : (style & ~LONG_PTR(ES_READONLY)));
                return TRUE;
            }
            case EM_GETLINECOUNT: {
                std::u16string t = window_text(hwnd);
                // Lines are counted as line feeds plus one, so empty text has one line and "a\nb"
                // has two.
                LRESULT n = 1;
                for (char16_t c : t) n += c == u'\n';
                return n;
            }
            default: break;
        }
        return DefWindowProcW(hwnd, msg, w, l);
    };
}

WNDPROC combo_box_procedure() {
    auto state = std::make_shared<ComboState>();
    return [state](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        auto& items = state->items;
        switch (msg) {
            case WM_NULL:
                if (w == 0x5354) return reinterpret_cast<LRESULT>(&state);
                break;
            case CB_ADDSTRING:
                // A null string is added as an empty item. Items are appended in order, with no
                // sorting or duplicate check, so the new index is always the last one.
                items.emplace_back(l ? reinterpret_cast<const char16_t*>(l) : u"");
                return static_cast<LRESULT>(items.size() - 1);
            case CB_RESETCONTENT:
                items.clear();
                state->selection = -1;
                // The shown text is cleared through the default procedure so that this procedure's
                // drop-down matching is skipped, since that matching would refuse empty text.
                DefWindowProcW(hwnd, WM_SETTEXT, 0, 0);
                return 0;
            case CB_GETCOUNT: return static_cast<LRESULT>(items.size());
            case CB_GETCURSEL: return state->selection;
            case CB_SETCURSEL: {
                // Casting through intptr_t turns a WPARAM of all bits set into -1.
                int i = static_cast<int>(static_cast<std::intptr_t>(w));
                // Valid values are -1 to clear, or 0 to count-1. With three items, 3 is refused
                // and the selection stays as it was.
                if (i < -1 || i >= static_cast<int>(items.size())) return CB_ERR;
                state->selection = i;
                DefWindowProcW(hwnd, WM_SETTEXT, 0, i < 0 ? 0 : reinterpret_cast<LPARAM>(items[i].c_str()));
                return i < 0 ? CB_ERR : i;
            }
            case CB_GETLBTEXTLEN:
                return w < items.size() ? static_cast<LRESULT>(items[w].size()) : CB_ERR;
            case CB_GETLBTEXT: {
                if (w >= items.size() || !l) return CB_ERR;
                std::u16string& t = items[w];
                // Copies the text and its terminator, so the caller's buffer needs room for
                // CB_GETLBTEXTLEN + 1 characters.
                std::char_traits<char16_t>::copy(reinterpret_cast<char16_t*>(l), t.c_str(), t.size() + 1);
                return static_cast<LRESULT>(t.size());
            }
            case WM_SETTEXT: {
                // The low two style bits give the kind. CBS_DROPDOWN keeps free text through the
                // default procedure, and only a drop-down list matches the text against its items.
                if ((GetWindowLongPtrW(hwnd, GWL_STYLE) & 0x3) != CBS_DROPDOWNLIST) break;
                // A drop-down list shows only its items: the text picks one.
                std::u16string t = l ? reinterpret_cast<const char16_t*>(l) : u"";
                // The first exact, case-sensitive match wins, so among duplicate items the
                // earliest index is selected.
                for (std::size_t i = 0; i < items.size(); ++i)
                    if (items[i] == t) {
                        state->selection = static_cast<int>(i);
                        return DefWindowProcW(hwnd, msg, w, l);
                    }
                // With no match, both the text and the selection stay as they were.
                return CB_ERR;
            }
            default: break;
        }
        return DefWindowProcW(hwnd, msg, w, l);
    };
}

bool is_password_edit(HWND hwnd) {
    return class_name(hwnd) == WC_EDITW && (GetWindowLongPtrW(hwnd, GWL_STYLE) & ES_PASSWORD) != 0;
}

bool is_typing_field(HWND hwnd) {
    if (!IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd)) return false;
    const std::u16string cls = class_name(hwnd);
    // A combo box counts whatever its style, since a drop-down list takes text through WM_SETTEXT.
    if (cls == WC_COMBOBOXW) return true;
    return cls == WC_EDITW && (GetWindowLongPtrW(hwnd, GWL_STYLE) & ES_READONLY) == 0;
}

void type_text(HWND field, const std::u16string& text) {
    SetWindowTextW(field, text.c_str());
    WORD code = EN_CHANGE;
    if (class_name(field) == WC_COMBOBOXW)
        code = (GetWindowLongPtrW(field, GWL_STYLE) & 0x3) == CBS_DROPDOWNLIST ? CBN_SELCHANGE : CBN_EDITCHANGE;
    // The notification follows the text, so a parent that reads the field sees the new text.
    // WPARAM packs the control ID low and the code high.
    SendMessageW(GetParent(field), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(field)), code),
                 reinterpret_cast<LPARAM>(field));
}

std::vector<int> edit_tab_stops(HWND edit) {
    auto s = state_of<EditState>(edit);
    return s ? s->tabStops : std::vector<int>{};
}

std::vector<std::u16string> combo_box_items(HWND combo) {
    auto s = state_of<ComboState>(combo);
    return s ? s->items : std::vector<std::u16string>{};
}

}  // namespace ui
