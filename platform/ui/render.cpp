/*
 * Writes a window as text: the caption line, then lines for each visible direct child, chosen by
 * its class. Push buttons are gathered during the walk and written last on one line. List-view
 * rows use list_row_text, which joins UTF-16 cells into one UTF-8 line.
 */
#include "platform/ui/render.h"

#include "platform/sys/codepage.h"
#include "platform/ui/edit.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "platform/ui/treeview.h"

namespace ui {

std::string render_window(HWND hwnd, int indent) {
    using sys::utf16_to_utf8;
    std::string pad(static_cast<std::size_t>(indent), ' ');
    std::string out = utf16_to_utf8(window_text(hwnd)) + "\n";
    std::string buttons;
    EnumChildWindows(hwnd, [&](HWND h) {
        // Only visible, direct children are drawn; returning TRUE keeps the walk going past the
        // others.
        if (!IsWindowVisible(h) || GetAncestor(h, GA_PARENT) != hwnd) return TRUE;
        std::u16string cls = class_name(h), text = window_text(h);
        if (cls == u"Static") {
            if (!text.empty()) out += pad + utf16_to_utf8(text) + "\n";
        } else if (cls == WC_TREEVIEWW) {
            for (const TreeRow& r : tree_view_rows(h)) {
                // For a selected item at depth 1 with no children this gives "> ", two blanks for
                // the depth and two for no children: ">     Event".
                out += pad + std::string(r.selected ? "> " : "  ") + std::string(2 * r.depth, ' ');
                out += r.hasChildren ? (r.expanded ? "- " : "+ ") : "  ";
                out += utf16_to_utf8(r.text) + "\n";
            }
        } else if (cls == WC_LISTVIEWW) {
            ListViewContent list = list_view_content(h);
            if (!list.columns.empty()) {
                std::vector<std::u16string> header;
                for (const ListViewColumn& c : list.columns) header.push_back(c.text);
                out += pad + "# " + list_row_text(header) + "\n";
            }
            for (std::size_t i = 0; i < list.rows.size(); ++i)
                out += pad + ((list.states[i] & LVIS_SELECTED) ? "> " : "  ") + list_row_text(list.rows[i]) + "\n";
            if (list.rows.empty()) out += pad + "  (no rows)\n";
        } else if (cls == WC_EDITW && is_password_edit(h)) {
            // One asterisk per UTF-16 unit, so the password's characters never reach the text.
            out += pad + "| " + std::string(text.size(), '*') + "\n";
        } else if (cls == WC_EDITW) {
            std::u16string t = text;
            std::size_t at = 0;
            // Splits on \n and drops a trailing \r. An empty edit still gives one "| " line, and
            // "a\n" gives "| a" then "| ". The loop ends only when at is set past the end after
            // the last piece.
            do {
                std::size_t lf = t.find(u'\n', at);
                std::u16string line = t.substr(at, lf == std::u16string::npos ? std::u16string::npos : lf - at);
                if (!line.empty() && line.back() == u'\r') line.pop_back();
                out += pad + "| " + utf16_to_utf8(line) + "\n";
                at = lf == std::u16string::npos ? t.size() + 1 : lf + 1;
            } while (at <= t.size());
        } else if (cls == WC_COMBOBOXW) {
            out += pad + "[" + utf16_to_utf8(text) + "]\n";
        } else if (cls == u"Button" && is_check_box(h)) {
            bool on = SendMessageW(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
            out += pad + (on ? "[x] " : "[ ] ") + utf16_to_utf8(text) + (IsWindowEnabled(h) ? "" : " (disabled)") + "\n";
        } else if (cls == u"Button") {
            // A button without a caption is named by its control id, as "[7]".
            std::string b = text.empty() ? "[" + std::to_string(GetDlgCtrlID(h)) + "]" : utf16_to_utf8(text);
            if (!IsWindowEnabled(h)) b = "(" + b + ")";
            buttons += (buttons.empty() ? "" : ", ") + b;
        }
        return TRUE;
    });
    if (!buttons.empty()) out += pad + "buttons: " + buttons + "\n";
    return out;
}

std::string list_row_text(const std::vector<std::u16string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) line += (i ? " | " : "") + sys::utf16_to_utf8(cells[i]);
    return line;
}

}  // namespace ui
