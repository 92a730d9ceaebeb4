/*
 * Implements a report-view list control whose state lives in a List held only by the closure that
 * list_view_procedure returns, so each new procedure has its own columns, items, extended style
 * and top row. handle() decodes each LVM_ message against that List. set_state and apply_state
 * keep the single-focus and single-selection rules and send LVN_ITEMCHANGED to the parent for each
 * item whose state changes. The helpers after the anonymous namespace reach the list only through
 * SendMessageW, including two private messages that copy the whole content out in one call and
 * play a click.
 */
#include "platform/ui/listview.h"

#include <algorithm>
#include <memory>

#include "platform/ui/gdi.h"
#include "platform/ui/message.h"

namespace ui {
namespace {

// subItem chooses which of an item's texts the column shows, and may differ from the column's
// position.
struct Column {
    std::u16string text;
    int width = 0;
    int fmt = LVCFMT_LEFT;
    int subItem = 0;
};

struct Item {
    std::vector<std::u16string> texts;  // by subitem; missing ones are empty
    UINT state = 0;
    int image = 0;
    LPARAM value = 0;

    // Out-of-range subitems, negative ones included, read as a shared empty string, so a reference
    // can be returned without storing anything.
    const std::u16string& text(int subItem) const {
        static const std::u16string kNone;
        return subItem >= 0 && subItem < static_cast<int>(texts.size()) ? texts[subItem] : kNone;
    }
    void set_text(int subItem, const char16_t* t) {
        // Grows the texts to reach the subitem, filling the gap with empty strings; a null text is
        // stored as empty.
        if (texts.size() <= static_cast<std::size_t>(subItem)) texts.resize(subItem + 1);
        texts[subItem] = t ? t : u"";
    }
};

struct List {
    std::vector<Column> columns;
    std::vector<Item> items;
    DWORD exStyle = 0;
    // Changed only by LVM_ENSUREVISIBLE, LVM_DELETEITEM and LVM_DELETEALLITEMS.
    int top = 0;  // the item in the first row shown

    bool has(int i) const { return i >= 0 && i < static_cast<int>(items.size()); }
};

// What the helpers ask the procedure for.
constexpr UINT kGetContent = LVM_FIRST + 0xF0;  // LPARAM ListViewContent*
// Private messages in the LVM_ range above every standard one handled here: kGetContent fills a
// ListViewContent and kClick plays a click. Only the helpers at the end send them.
constexpr UINT kClick = LVM_FIRST + 0xF1;       // WPARAM index

int count_of(const List& l) { return static_cast<int>(l.items.size()); }

// Client height divided by the row height, less the header row. With a 13-pixel font cell, rows
// are 17 pixels, so a 200-pixel window fits 11 rows and gives 10; a window shorter than two rows
// still gives 1.
int per_page(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    int row = list_row_height(font_height(window_font(hwnd)));
    return std::max(1, static_cast<int>(r.bottom / row) - 1);  // less the header's row
}

// Copies at most size - 1 characters and always terminates, so a size of 1 gives an empty string.
// Returns the count copied without the terminator, and 0 with nothing written for a null buffer or
// a non-positive size.
std::size_t copy_text(const std::u16string& text, char16_t* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
    std::char_traits<char16_t>::copy(buffer, text.data(), n);
    buffer[n] = 0;
    return n;
}

// Gives item `i` the state bits of `state` under `mask` and tells the parent
// of a change. The parent may change the list while it is told, so nothing
// here holds on to an item across the notification.
void apply_state(HWND hwnd, List& l, int i, UINT state, UINT mask) {
    // An unchanged state sends nothing; the state is stored before the notification so the parent
    // reads the new value.
    UINT old = l.items[i].state, now = (old & ~mask) | (state & mask);
    if (now == old) return;
    l.items[i].state = now;
    HWND parent = GetParent(hwnd);
    if (!parent) return;
    NMLISTVIEW nm{};
    nm.hdr = {hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), LVN_ITEMCHANGED};
    nm.iItem = i;
    nm.uNewState = now;
    nm.uOldState = old;
    nm.uChanged = LVIF_STATE;
    nm.lParam = l.items[i].value;
    SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

// A state change with the list's rules: one focused item, and one selected
// item in a single-selection list; the others lose theirs first. `others`
// adds states every other item loses (a click takes all selections).
void set_state(HWND hwnd, List& l, int i, UINT state, UINT mask, UINT others = 0) {
    if (!l.has(i)) return;
    // Only a newly gained focus or selection triggers the exclusion; asserting a state the item
    // already has leaves the others alone.
    UINT gained = state & mask & ~l.items[i].state;
    if (gained & LVIS_FOCUSED) others |= LVIS_FOCUSED;
    if ((gained & LVIS_SELECTED) && (GetWindowLongPtrW(hwnd, GWL_STYLE) & LVS_SINGLESEL)) others |= LVIS_SELECTED;
    // The others lose their bits before item i gains its own, so the parent is never told of two
    // focused items. count_of is re-read on each pass because a notified parent may delete items.
    if (others)
        for (int j = 0; j < count_of(l); ++j)
            if (j != i && (l.items[j].state & others)) apply_state(hwnd, l, j, 0, others);
    // Checked again, since the parent may have deleted items while told of the others' changes.
    if (l.has(i)) apply_state(hwnd, l, i, state, mask);
}

// The widest text of the column's subitem over all items, the header's too when asked, plus 12;
// with no items and no header the width is 12.
int autosize(HWND hwnd, const List& l, const Column& c, bool header) {
    HFONT font = window_font(hwnd);
    int widest = header ? text_extent(font, c.text).cx : 0;
    for (const Item& item : l.items)
        widest = std::max(widest, static_cast<int>(text_extent(font, item.text(c.subItem)).cx));
    return widest + 12;  // the cell's margins
}

// With no columns each row holds only the item's own text, so no row comes back without cells.
void content(const List& l, ListViewContent& out) {
    for (const Column& c : l.columns) out.columns.push_back({c.text, c.width});
    for (const Item& item : l.items) {
        std::vector<std::u16string> cells;
        if (l.columns.empty()) cells.push_back(item.text(0));
        for (const Column& c : l.columns) cells.push_back(item.text(c.subItem));
        out.rows.push_back(std::move(cells));
        out.states.push_back(item.state);
    }
}

LRESULT handle(HWND hwnd, UINT msg, WPARAM w, LPARAM l, List& t) {
    // WPARAM is read as signed, so a -1 passed in WPARAM arrives as -1.
    const int index = static_cast<int>(static_cast<std::intptr_t>(w));
    switch (msg) {
        case LVM_GETITEMCOUNT: return count_of(t);
        case LVM_INSERTCOLUMNW: {
            auto* c = reinterpret_cast<const LVCOLUMNW*>(l);
            if (!c || index < 0) return -1;
            // An index past the end appends. Without LVCF_SUBITEM the subitem is the position, so
            // inserting at 5 into two columns stores subitem 2 at position 2.
            int at = std::min(index, static_cast<int>(t.columns.size()));
            Column col;
            col.subItem = (c->mask & LVCF_SUBITEM) ? c->iSubItem : at;
            if (c->mask & LVCF_FMT) col.fmt = c->fmt;
            if (c->mask & LVCF_WIDTH) col.width = c->cx;
            if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
            t.columns.insert(t.columns.begin() + at, std::move(col));
            return at;
        }
        case LVM_GETCOLUMNWIDTH:
            return index >= 0 && index < static_cast<int>(t.columns.size()) ? t.columns[index].width : 0;
        case LVM_SETCOLUMNWIDTH: {
            if (index < 0 || index >= static_cast<int>(t.columns.size())) return FALSE;
            Column& c = t.columns[index];
            // The low word is read as a signed 16-bit value, so the negative LVSCW_ codes survive
            // packing; any other negative width fails.
            int cx = static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(l)));
            if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER)
                cx = autosize(hwnd, t, c, cx == LVSCW_AUTOSIZE_USEHEADER);
            if (cx < 0) return FALSE;
            c.width = cx;
            return TRUE;
        }
        case LVM_INSERTITEMW: {
            auto* in = reinterpret_cast<const LVITEMW*>(l);
            // State is applied only after the item is in place, so set_state can find it, clear
            // the others and notify.
            if (!in || in->iItem < 0 || in->iSubItem != 0) return -1;
            int at = std::min(in->iItem, count_of(t));
            Item item;
            if (in->mask & LVIF_TEXT) item.set_text(0, in->pszText);
            if (in->mask & LVIF_IMAGE) item.image = in->iImage;
            if (in->mask & LVIF_PARAM) item.value = in->lParam;
            t.items.insert(t.items.begin() + at, std::move(item));
            // An item inserted selected or focused takes it from the others.
            if (in->mask & LVIF_STATE) set_state(hwnd, t, at, in->state, in->stateMask);
            return at;
        }
        case LVM_DELETEITEM:
            if (!t.has(index)) return FALSE;
            // Later items shift down. With 12 items, 10 rows per page and top at 3, one deletion
            // leaves 11 items and top becomes 1.
            t.items.erase(t.items.begin() + index);
            // The list scrolls back when its last page is no longer full.
            t.top = std::max(0, std::min(t.top, count_of(t) - per_page(hwnd)));
            return TRUE;
        case LVM_DELETEALLITEMS:
            t.items.clear();
            t.top = 0;
            return TRUE;
        case LVM_GETNEXTITEM: {
            UINT wanted = static_cast<UINT>(l);
            if (wanted & ~static_cast<UINT>(LVNI_FOCUSED | LVNI_SELECTED)) return -1;  // no directions in report view
            // Any negative start searches from item 0, else from the item after it; LVNI_ALL
            // matches every item, so it gives the next index.
            for (int i = index < 0 ? 0 : index + 1; i < count_of(t); ++i)
                if ((t.items[i].state & wanted) == wanted) return i;
            return -1;
        }
        case LVM_ENSUREVISIBLE: {
            if (!t.has(index)) return FALSE;
            int shown = per_page(hwnd);
            // Scrolls as little as needed: up to put the item in the first row, or down to put it
            // in the last; with 10 rows shown, top 0 and index 14, top becomes 5.
            if (index < t.top)
                t.top = index;
            else if (index >= t.top + shown)
                t.top = index - shown + 1;
            return TRUE;
        }
        case LVM_GETTOPINDEX: return t.top;
        case LVM_GETCOUNTPERPAGE: return per_page(hwnd);
        case LVM_SETITEMSTATE: {
            auto* in = reinterpret_cast<const LVITEMW*>(l);
            // With -1 each item goes through set_state in turn, so a gained focus or single
            // selection ends up on the last item.
            if (!in || (index != -1 && !t.has(index))) return FALSE;
            if (index != -1) {
                set_state(hwnd, t, index, in->state, in->stateMask);
                return TRUE;
            }
            for (int i = 0; i < count_of(t); ++i) set_state(hwnd, t, i, in->state, in->stateMask);
            return TRUE;
        }
        case LVM_GETITEMSTATE:
            return t.has(index) ? static_cast<LRESULT>(t.items[index].state & static_cast<UINT>(l)) : 0;
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            // A zero mask means every bit; mask 0x20 with styles 0 clears only
            // LVS_EX_FULLROWSELECT and returns the previous styles.
            DWORD old = t.exStyle, mask = w ? static_cast<DWORD>(w) : ~DWORD{0};
            t.exStyle = (old & ~mask) | (static_cast<DWORD>(l) & mask);
            return old;
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE: return t.exStyle;
        case LVM_GETITEMW: {
            auto* out = reinterpret_cast<LVITEMW*>(l);
            if (!out || !t.has(out->iItem) || out->iSubItem < 0) return FALSE;
            const Item& item = t.items[out->iItem];
            if (out->mask & LVIF_TEXT) copy_text(item.text(out->iSubItem), out->pszText, out->cchTextMax);
            if (out->mask & LVIF_IMAGE) out->iImage = item.image;
            if (out->mask & LVIF_PARAM) out->lParam = item.value;
            if (out->mask & LVIF_STATE) out->state = item.state & out->stateMask;
            return TRUE;
        }
        case LVM_SETITEMW: {
            auto* in = reinterpret_cast<const LVITEMW*>(l);
            if (!in || !t.has(in->iItem) || in->iSubItem < 0) return FALSE;
            if (in->iSubItem > 0 && (in->mask & ~LVIF_TEXT)) return FALSE;  // a subitem has only its text
            Item& item = t.items[in->iItem];
            if (in->mask & LVIF_TEXT) item.set_text(in->iSubItem, in->pszText);
            if (in->mask & LVIF_IMAGE) item.image = in->iImage;
            if (in->mask & LVIF_PARAM) item.value = in->lParam;
            // State comes last, after text, image and value are stored, so the notification
            // carries the new value.
            if (in->mask & LVIF_STATE) set_state(hwnd, t, in->iItem, in->state, in->stateMask);
            return TRUE;
        }
        case LVM_GETITEMTEXTW: {
            auto* out = reinterpret_cast<LVITEMW*>(l);
            if (!out) return 0;
            static const std::u16string kNone;
            // A missing item or subitem copies an empty string: it returns 0 and still terminates
            // a usable buffer.
            const std::u16string& text = t.has(index) ? t.items[index].text(out->iSubItem) : kNone;
            return static_cast<LRESULT>(copy_text(text, out->pszText, out->cchTextMax));
        }
        case LVM_SETITEMTEXTW: {
            auto* in = reinterpret_cast<const LVITEMW*>(l);
            // The index comes from WPARAM and iItem is ignored; any non-negative subitem may be
            // set, growing the item's texts.
            if (!in || !t.has(index) || in->iSubItem < 0) return FALSE;
            t.items[index].set_text(in->iSubItem, in->pszText);
            return TRUE;
        }
        case kClick:
            if (!t.has(index)) return FALSE;
            // Every other item loses its selection, and focus moves by the focus rule, before this
            // row is selected and focused.
            set_state(hwnd, t, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED);
            // Scrolls the row into view through the LVM_ENSUREVISIBLE case, which ignores its
            // LPARAM.
            handle(hwnd, LVM_ENSUREVISIBLE, w, FALSE, t);
            // Checked again because the parent, told of the changes, may have deleted or
            // deselected the row.
            return t.has(index) && (t.items[index].state & LVIS_SELECTED) != 0;
        case kGetContent: content(t, *reinterpret_cast<ListViewContent*>(l)); return TRUE;
        default: return DefWindowProcW(hwnd, msg, w, l);
    }
}

}  // namespace

// A non-positive cell falls back to 13, giving 17-pixel rows; a 20-pixel cell gives 24.
int list_row_height(int fontCell) { return (fontCell > 0 ? fontCell : 13) + 4; }

WNDPROC list_view_procedure() {
    // Every copy of the returned procedure shares the same List through the shared_ptr, which
    // keeps it alive while any copy remains.
    auto list = std::make_shared<List>();
    return [list](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT { return handle(hwnd, msg, w, l, *list); };
}

ListViewContent list_view_content(HWND list) {
    ListViewContent c;
    // A window of another class gets an empty result and no message is sent.
    if (class_name(list) == WC_LISTVIEWW) SendMessageW(list, kGetContent, 0, reinterpret_cast<LPARAM>(&c));
    return c;
}

std::vector<ListViewColumn> list_view_columns(HWND list) { return list_view_content(list).columns; }

std::vector<std::vector<std::u16string>> list_view_rows(HWND list) { return list_view_content(list).rows; }

int list_view_selection(HWND list) {
    // Read from the content: a sent message answers 0 when the list goes away meanwhile.
    ListViewContent c = list_view_content(list);
    for (std::size_t i = 0; i < c.states.size(); ++i)
        if (c.states[i] & LVIS_SELECTED) return static_cast<int>(i);
    return -1;
}

bool append_list_columns(HWND list, const std::vector<ListViewColumn>& columns) {
    if (class_name(list) != WC_LISTVIEWW) return false;
    // Subitem numbers continue from the current column count; with 2 columns already, the first
    // appended column shows subitem 2 and goes to position 2.
    const int first = static_cast<int>(list_view_columns(list).size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        c.cx = columns[i].width;
        c.pszText = const_cast<char16_t*>(columns[i].text.c_str());
        c.iSubItem = first + static_cast<int>(i);
        // Stops at the first refused column, leaving those already inserted in place.
        if (SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c.iSubItem), reinterpret_cast<LPARAM>(&c)) < 0)
            return false;
    }
    return true;
}

bool select_list_row(HWND list, int index) {
    // A disabled or hidden list takes no click; an index with no row makes kClick answer FALSE.
    if (class_name(list) != WC_LISTVIEWW || !IsWindowEnabled(list) || !IsWindowVisible(list)) return false;
    return SendMessageW(list, kClick, static_cast<WPARAM>(index), 0) != 0;
}

}  // namespace ui
