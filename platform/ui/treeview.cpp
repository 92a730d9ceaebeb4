/*
 * Models a tree view with one Tree per call of tree_view_procedure, held by a shared pointer that
 * the returned procedure captures, so each window given that procedure keeps its own items.
 * Messages go to handle, which edits the Tree and tells the parent of selection and expansion
 * changes through notify and WM_NOTIFY. rows() flattens the items under expanded parents into
 * display order with their depths. Rectangles, visible-item navigation, scrolling and
 * tree_view_rows all index into that list, with firstRow as the index of the top row shown.
 * Selecting runs ensure-visible, which may expand ancestors, so their notifications come before
 * the selection's.
 */
#include "platform/ui/treeview.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

#include "platform/ui/gdi.h"
#include "platform/ui/message.h"

namespace ui {
namespace {

struct Item {
    HTREEITEM parent = nullptr;  // null for a top-level item
    // The order here is the display order among siblings.
    std::vector<HTREEITEM> children;
    std::u16string text;
    LPARAM value = 0;
    bool expanded = false;
};

struct Tree {
    std::map<HTREEITEM, Item> items;
    std::vector<HTREEITEM> top;
    // Item handles are this counter cast to a pointer, starting at 1 so none is null; a deleted
    // item's handle is not handed out again.
    std::uintptr_t next = 1;
    HTREEITEM selected = nullptr;
    int firstRow = 0;  // the row shown at the top

    Item* find(HTREEITEM h) {
        auto it = items.find(h);
        return it == items.end() ? nullptr : &it->second;
    }
    // operator[] would add an empty item for an unknown parent, so callers pass only null or a
    // parent already found.
    std::vector<HTREEITEM>& siblings(HTREEITEM parent) { return parent ? items[parent].children : top; }
    // Rows shown: items whose parents are all expanded.
    void rows(std::vector<std::pair<HTREEITEM, int>>& out, const std::vector<HTREEITEM>& level, int depth) {
        // Example: A expanded with children B and C, then D collapsed with child E, gives (A,0),
        // (B,1), (C,1), (D,0).
        for (HTREEITEM h : level) {
            out.emplace_back(h, depth);
            Item& i = items[h];
            if (i.expanded) rows(out, i.children, depth + 1);
        }
    }
    std::vector<std::pair<HTREEITEM, int>> rows() {
        std::vector<std::pair<HTREEITEM, int>> r;
        rows(r, top, 0);
        return r;
    }
    void erase(HTREEITEM h) {
        Item* i = find(h);
        if (!i) return;
        // Iterates a copy, since each child's erase removes it from this children vector;
        // descendants go before their ancestors, and a selected item among them leaves no
        // selection, without a notification.
        for (HTREEITEM c : std::vector<HTREEITEM>(i->children)) erase(c);
        auto& sib = siblings(i->parent);
        sib.erase(std::remove(sib.begin(), sib.end(), h), sib.end());
        if (selected == h) selected = nullptr;
        items.erase(h);
    }
};

int visible_rows(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    // Counts whole rows that fit the client height, at least 1: a 100-pixel client with a 13-pixel
    // font gives 100 / 16 = 6.
    return std::max(1, static_cast<int>(r.bottom / tree_row_height(font_height(window_font(hwnd)))));
}

void notify(HWND tree, UINT code, UINT action, HTREEITEM oldItem, HTREEITEM newItem, const Tree& t) {
    HWND parent = GetParent(tree);
    // A tree without a parent notifies nobody.
    if (!parent) return;
    NMTREEVIEWW nm{};
    nm.hdr = {tree, static_cast<UINT_PTR>(GetDlgCtrlID(tree)), code};
    nm.action = action;
    // Null or deleted handles leave lParam and state zero; the mask is set either way.
    auto fill = [&](TVITEMW& item, HTREEITEM h) {
        item.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE;
        item.hItem = h;
        auto it = t.items.find(h);
        if (it != t.items.end()) {
            item.lParam = it->second.value;
            item.state = it->second.expanded ? TVIS_EXPANDED : 0;
        }
    };
    fill(nm.itemOld, oldItem);
    fill(nm.itemNew, newItem);
    SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
}

LRESULT handle(HWND hwnd, UINT msg, WPARAM w, LPARAM l, Tree& t) {
    switch (msg) {
        case TVM_INSERTITEMW: {
            auto* ins = reinterpret_cast<const TVINSERTSTRUCTW*>(l);
            if (!ins) return 0;
            // TVI_ROOT and null both mean top level; an unknown parent makes the insert fail with
            // 0.
            HTREEITEM parent = ins->hParent == TVI_ROOT ? nullptr : ins->hParent;
            if (parent && !t.find(parent)) return 0;
            HTREEITEM h = reinterpret_cast<HTREEITEM>(t.next++);
            Item item;
            item.parent = parent;
            if (ins->item.mask & TVIF_TEXT) item.text = ins->item.pszText ? ins->item.pszText : u"";
            if (ins->item.mask & TVIF_PARAM) item.value = ins->item.lParam;
            t.items.emplace(h, std::move(item));
            auto& sib = t.siblings(parent);
            auto at = std::find(sib.begin(), sib.end(), ins->hInsertAfter);
            // TVI_FIRST puts the item first, a sibling handle puts it right after that sibling,
            // and anything else, TVI_LAST or a handle not among these siblings, appends it.
            if (ins->hInsertAfter == TVI_FIRST)
                sib.insert(sib.begin(), h);
            else if (at != sib.end())
                sib.insert(at + 1, h);
            else
                sib.push_back(h);
            return reinterpret_cast<LRESULT>(h);
        }
        case TVM_DELETEITEM: {
            auto h = reinterpret_cast<HTREEITEM>(l);
            // Deleting everything also resets scrolling and notifies only if something had been
            // selected; deleting one item sends no notification even when it held the selection.
            if (h == TVI_ROOT || !h) {
                bool had = t.selected != nullptr;
                t.items.clear();
                t.top.clear();
                t.selected = nullptr;
                t.firstRow = 0;
                if (had) notify(hwnd, TVN_SELCHANGEDW, 0, nullptr, nullptr, t);
                return TRUE;
            }
            if (!t.find(h)) return FALSE;
            t.erase(h);
            return TRUE;
        }
        case TVM_EXPAND: {
            Item* i = t.find(reinterpret_cast<HTREEITEM>(l));
            if (!i) return FALSE;
            // Uses w & 3: 3 toggles, 2 expands, and 1 or 0 collapses.
            bool want = (w & 3) == TVE_TOGGLE ? !i->expanded : (w & 3) == TVE_EXPAND;
            // A childless item, or one already in the wanted state, is left alone and sends
            // nothing.
            if (i->children.empty() || i->expanded == want) return FALSE;
            i->expanded = want;
            notify(hwnd, TVN_ITEMEXPANDEDW, want ? TVE_EXPAND : TVE_COLLAPSE, nullptr,
                   reinterpret_cast<HTREEITEM>(l), t);
            return TRUE;
        }
        case TVM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(l);
            if (!r) return FALSE;
            // The item to measure comes in the RECT's own first bytes, which the result then
            // overwrites.
            HTREEITEM h = *reinterpret_cast<HTREEITEM*>(r);
            auto rows = t.rows();
            auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& p) { return p.first == h; });
            if (at == rows.end()) return FALSE;
            HFONT font = window_font(hwnd);
            int height = tree_row_height(font_height(font));
            // Rows above firstRow give negative tops. Example: list index 3, firstRow 1 and row
            // height 16 give top 32, bottom 48.
            int row = static_cast<int>(at - rows.begin()) - t.firstRow;
            RECT client{};
            GetClientRect(hwnd, &client);
            r->top = row * height;
            r->bottom = r->top + height;
            if (w) {
                // Text-only rectangle: with TVS_LINESATROOT, depth 1 and 50-pixel text, left is (1
                // + 1) * 19 = 38 and right is 38 + 50 + 4 = 92.
                int lines = (GetWindowLongPtrW(hwnd, GWL_STYLE) & TVS_LINESATROOT) ? 1 : 0;
                r->left = (at->second + lines) * kTreeIndent;
                r->right = r->left + text_extent(font, t.items[h].text).cx + 4;
            } else {
                r->left = 0;
                r->right = client.right;
            }
            return TRUE;
        }
        // Counts every item, including those under collapsed parents.
        case TVM_GETCOUNT: return static_cast<LRESULT>(t.items.size());
        case TVM_GETVISIBLECOUNT: return visible_rows(hwnd);
        case TVM_GETNEXTITEM: {
            auto h = reinterpret_cast<HTREEITEM>(l);
            Item* i = t.find(h);
            auto result = [](HTREEITEM r) { return reinterpret_cast<LRESULT>(r); };
            switch (w) {
                case TVGN_ROOT: return result(t.top.empty() ? nullptr : t.top.front());
                case TVGN_CARET: return result(t.selected);
                case TVGN_CHILD:
                    // With no item or with TVI_ROOT, the child is the first top-level item.
                    if (!h || h == TVI_ROOT) return result(t.top.empty() ? nullptr : t.top.front());
                    return result(i && !i->children.empty() ? i->children.front() : nullptr);
                case TVGN_PARENT: return result(i ? i->parent : nullptr);
                case TVGN_NEXT:
                case TVGN_PREVIOUS: {
                    if (!i) return 0;
                    auto& sib = t.siblings(i->parent);
                    auto at = std::find(sib.begin(), sib.end(), h);
                    if (w == TVGN_NEXT) return result(at + 1 < sib.end() ? *(at + 1) : nullptr);
                    return result(at > sib.begin() ? *(at - 1) : nullptr);
                }
                case TVGN_FIRSTVISIBLE:
                case TVGN_LASTVISIBLE:
                case TVGN_NEXTVISIBLE: {
                    auto rows = t.rows();
                    if (rows.empty()) return 0;
                    if (w == TVGN_FIRSTVISIBLE)
                        return result(t.firstRow < static_cast<int>(rows.size()) ? rows[t.firstRow].first : nullptr);
                    // Gives the last row of the whole expanded list, not the last one on screen.
                    if (w == TVGN_LASTVISIBLE) return result(rows.back().first);
                    auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& p) { return p.first == h; });
                    return result(at != rows.end() && at + 1 < rows.end() ? (at + 1)->first : nullptr);
                }
                default: return 0;
            }
        }
        case TVM_SELECTITEM: {
            auto h = reinterpret_cast<HTREEITEM>(l);
            // Only TVGN_CARET is handled; a null item clears the selection, and an unknown one
            // fails.
            if (w != TVGN_CARET || (h && !t.find(h))) return FALSE;
            HTREEITEM old = t.selected;
            // Reselecting the current item succeeds without a notification.
            if (old == h) return TRUE;
            t.selected = h;
            // Selecting shows the item, as a click or the keyboard would.
            if (h) handle(hwnd, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(h), t);
            notify(hwnd, TVN_SELCHANGEDW, 0, old, h, t);
            return TRUE;
        }
        case TVM_ENSUREVISIBLE: {
            auto h = reinterpret_cast<HTREEITEM>(l);
            Item* i = t.find(h);
            if (!i) return FALSE;
            for (HTREEITEM p = i->parent; p; p = t.items[p].parent) {
                // Each collapsed ancestor is expanded through TVM_EXPAND, so each sends its own
                // TVN_ITEMEXPANDEDW.
                if (!t.items[p].expanded) handle(hwnd, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(p), t);
            }
            auto rows = t.rows();
            int row = static_cast<int>(
                std::find_if(rows.begin(), rows.end(), [&](const auto& p) { return p.first == h; }) - rows.begin());
            int shown = visible_rows(hwnd);
            // Scrolls as little as it can: an item above the top becomes the top row, one below
            // becomes the last shown. Example: 6 shown, firstRow 0 and row 8 give firstRow 3.
            if (row < t.firstRow) t.firstRow = row;
            else if (row >= t.firstRow + shown) t.firstRow = row - shown + 1;
            return TRUE;
        }
        case TVM_GETITEMW:
        case TVM_SETITEMW: {
            auto* item = reinterpret_cast<TVITEMW*>(l);
            Item* i = item ? t.find(item->hItem) : nullptr;
            if (!i) return FALSE;
            // Setting changes only the text and the value; state in the mask is ignored.
            if (msg == TVM_SETITEMW) {
                if (item->mask & TVIF_TEXT) i->text = item->pszText ? item->pszText : u"";
                if (item->mask & TVIF_PARAM) i->value = item->lParam;
                return TRUE;
            }
            if (item->mask & TVIF_PARAM) item->lParam = i->value;
            if (item->mask & TVIF_STATE)
                item->state = (i->expanded ? TVIS_EXPANDED : 0) | (t.selected == item->hItem ? TVIS_SELECTED : 0);
            if ((item->mask & TVIF_TEXT) && item->pszText && item->cchTextMax > 0) {
                // Truncates to cchTextMax - 1 characters plus a terminator: cchTextMax 4 with the
                // text Alpha gives Alp.
                std::size_t n = std::min<std::size_t>(i->text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
                std::char_traits<char16_t>::copy(item->pszText, i->text.data(), n);
                item->pszText[n] = 0;
            }
            return TRUE;
        }
        default: return DefWindowProcW(hwnd, msg, w, l);
    }
}

// What tree_view_rows asks the procedure for.
constexpr UINT kGetRows = TV_FIRST + 0x7F;

}  // namespace

// A non-positive cell height falls back to 13, which makes rows 16 pixels.
int tree_row_height(int fontCell) { return (fontCell > 0 ? fontCell : 13) + 3; }

WNDPROC tree_view_procedure() {
    auto tree = std::make_shared<Tree>();
    return [tree](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == kGetRows) {
            // l must point to the caller's vector; rows are appended from the top of the list,
            // including any scrolled above firstRow.
            auto* out = reinterpret_cast<std::vector<TreeRow>*>(l);
            for (auto [h, depth] : tree->rows()) {
                const Item& i = tree->items[h];
                out->push_back({h, depth, i.text, !i.children.empty(), i.expanded, tree->selected == h});
            }
            return TRUE;
        }
        return handle(hwnd, msg, w, l, *tree);
    };
}

std::vector<TreeRow> tree_view_rows(HWND tree) {
    std::vector<TreeRow> rows;
    // Only windows of the tree-view class get the private message; for any other window the result
    // is empty.
    if (class_name(tree) == WC_TREEVIEWW) SendMessageW(tree, kGetRows, 0, reinterpret_cast<LPARAM>(&rows));
    return rows;
}

}  // namespace ui
