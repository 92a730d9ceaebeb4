// The list-view control: columns and items through its messages, the
// selection rules and their notifications, deleting, the control as text,
// and the drivers picking rows in it.
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/driver.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "platform/ui/render.h"
#include "platform/ui/tests/ui_test.h"

using namespace ui;

namespace {

// Gives every test here the setup of uitest::UiTest and nothing more.
class ListView : public uitest::UiTest {};

using Cells = std::vector<std::u16string>;

// Returns the column's index; a subitem below 0 leaves it to the control.
LRESULT add_column(HWND list, int at, const char16_t* text, int width, int subItem = -1) {
    // Fields in order are mask, fmt, cx, pszText, cchTextMax and iSubItem. pszText is a non-const
    // pointer, so the literal is cast. The subitem is stored either way but counts only when
    // LVCF_SUBITEM is set below.
    LVCOLUMNW c{LVCF_TEXT | LVCF_WIDTH, 0, width, const_cast<char16_t*>(text), 0, subItem};
    // Without this flag the control picks the subitem. The first test expects a column inserted at
    // 1 this way to show subitem 1.
    if (subItem >= 0) c.mask |= LVCF_SUBITEM;
    // The position goes in wParam. A position past the end appends, so 5 with one column gives
    // index 1.
    return SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&c));
}

// Inserts an item with its subitems' texts; returns its index.
int add_row(HWND list, int at, const Cells& cells, LPARAM value) {
    // Fields in order are mask, iItem, iSubItem, state, stateMask, pszText, cchTextMax, iImage and
    // lParam. Only subitem 0's text and the item's value are set.
    LVITEMW item{LVIF_TEXT | LVIF_PARAM, at, 0, 0, 0, const_cast<char16_t*>(cells[0].c_str()), 0, 0, value};
    // The returned index is where the item landed, which differs from at when at is past the end:
    // 99 with two rows gives 2.
    int index = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    // cells[0] went in with the item, so cells must not be empty. The rest are set one per subitem
    // index, so a column showing subitem 5 needs six cells.
    for (std::size_t i = 1; i < cells.size(); ++i) {
        // Only iSubItem and the text are filled; the item's index travels in wParam.
        LVITEMW sub{0, 0, static_cast<int>(i), 0, 0, const_cast<char16_t*>(cells[i].c_str()), 0, 0, 0};
        SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&sub));
    }
    return index;
}

// Changes only the state bits named in mask. The deselecting case passes index -1 and expects it
// to clear every item.
void set_state(HWND list, int index, UINT state, UINT mask) {
    LVITEMW item{};
    item.state = state;
    item.stateMask = mask;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

// A parent frame and its list; the parent writes each LVN_ITEMCHANGED down
// as "item:old>new@value".
struct ListFixture {
    HWND parent = nullptr, list = nullptr;
    // What the parent wrote down, in order; take() empties it.
    std::vector<std::string> notes;

    // The default style gives single selection. The selection cases pass 0 to get a list that
    // keeps several selections.
    explicit ListFixture(DWORD style = LVS_SINGLESEL) {
        // The procedure captures this, so the fixture must stay in place while its windows live.
        parent = CreateWindowExW(0, u"Frame", u"P", WS_VISIBLE, nullptr, 0, [this](HWND h, UINT m, WPARAM w, LPARAM l) {
            if (m == WM_NOTIFY) {
                auto* nm = reinterpret_cast<NMLISTVIEW*>(l);
                // Every notification must come from the list, with its control id 5 in wParam.
                EXPECT_EQ(nm->hdr.hwndFrom, list);
                EXPECT_EQ(nm->hdr.idFrom, w);
                // Only state changes are written down. "1:0>2@11" means item 1 went from no state
                // to LVIS_SELECTED (2) and carries value 11. Focus is 1, and both together are 3.
                if (nm->hdr.code == LVN_ITEMCHANGED && nm->uChanged == LVIF_STATE)
                    notes.push_back(std::to_string(nm->iItem) + ":" + std::to_string(nm->uOldState) + ">" +
                                    std::to_string(nm->uNewState) + "@" + std::to_string(nm->lParam));
            }
            return DefWindowProcW(h, m, w, l);
        });
        // Control id 5 is the value the parent's idFrom check expects.
        list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | style, parent, 5,
                               list_view_procedure());
    }
    LRESULT send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(list, msg, w, l); }
    // Hands back the notes so far and leaves the list empty, so each step can be judged on its
    // own.
    std::vector<std::string> take() { return std::exchange(notes, {}); }
};

TEST_F(ListView, ColumnsAndItemsThroughTheMessages) {
    ListFixture f;
    EXPECT_EQ(add_column(f.list, 0, u"Name", 120), 0);
    // With only one column, position 5 appends as index 1, and LVCF_SUBITEM makes that column show
    // subitem 5.
    EXPECT_EQ(add_column(f.list, 5, u"Validity date", 60, 5), 1) << "past the end: appended";
    // Inserted at 1, this column pushes Validity date to index 2.
    EXPECT_EQ(add_column(f.list, 1, u"Email", 150), 1) << "shows subitem 1, its index";
    // Each column shows its own subitem: Validity date is subitem 5.
    EXPECT_EQ(add_row(f.list, 0, {u"Bob", u"b@x", u"", u"", u"", u"unknown"}, 2), 0);
    // Inserting Alice at 0 moves Bob to 1.
    EXPECT_EQ(add_row(f.list, 0, {u"Alice", u"a@x", u"", u"", u"", u"OK"}, 1), 0);
    // 99 is past the end, so Carol lands at 2 with no subitems.
    EXPECT_EQ(add_row(f.list, 99, {u"Carol"}, 3), 2);
    EXPECT_EQ(f.send(LVM_GETITEMCOUNT), 3);

    ListViewContent c = list_view_content(f.list);
    ASSERT_EQ(c.columns.size(), 3u);
    EXPECT_EQ(c.columns[1].text, u"Email");
    EXPECT_EQ(c.columns[2].width, 60);
    // Each row gives one cell per column in column order: the name, subitem 1 and subitem 5.
    // Subitems 2 to 4 are shown in no column.
    EXPECT_EQ(list_view_rows(f.list),
              (std::vector<Cells>{{u"Alice", u"a@x", u"OK"}, {u"Bob", u"b@x", u"unknown"}, {u"Carol", u"", u""}}));

    // Asks for item 1's value together with the text of its subitem 1.
    LVITEMW get{LVIF_PARAM | LVIF_TEXT, 1, 1, 0, 0, nullptr, 0, 0, 0};
    char16_t text[8];
    get.pszText = text;
    get.cchTextMax = 8;
    EXPECT_TRUE(f.send(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get)));
    EXPECT_EQ(get.lParam, 2);
    EXPECT_EQ(std::u16string(text), u"b@x");
    // There are only three rows, so item 3 cannot be read.
    get.iItem = 3;
    EXPECT_FALSE(f.send(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&get)));

    // A short buffer gets what fits and a terminator; the length copied is returned.
    struct Case {
        int size;
        LRESULT copied;
        std::u16string text;
    } cases[] = {{1, 0, u""}, {4, 3, u"unk"}, {8, 7, u"unknown"}, {64, 7, u"unknown"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        char16_t buffer[64];
        // The '#' fill shows whether a terminator was written; without one the string would run on
        // into the fill.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        // Subitem 5 of item 1 (Bob) holds "unknown".
        LVITEMW item{0, 0, 5, 0, 0, buffer, k.size, 0, 0};
        EXPECT_EQ(f.send(LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item)), k.copied);
        EXPECT_EQ(std::u16string(buffer), k.text);
    }

    // A subitem has a text only; an item is inserted as subitem 0 only.
    LVITEMW sub{LVIF_PARAM, 0, 1, 0, 0, nullptr, 0, 0, 7};
    // Setting a value on subitem 1 is refused. Inserting an item whose subitem is not 0 answers
    // -1.
    EXPECT_FALSE(f.send(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&sub)));
    EXPECT_EQ(f.send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&sub)), -1);

    EXPECT_EQ(f.send(LVM_GETCOLUMNWIDTH, 1), 150);
    EXPECT_TRUE(f.send(LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(90, 0)));
    EXPECT_EQ(f.send(LVM_GETCOLUMNWIDTH, 1), 90);
    // LVSCW_AUTOSIZE fits column 2 to its cells. LVSCW_AUTOSIZE_USEHEADER also counts the header
    // "Validity date", which is wider, so the width grows.
    EXPECT_TRUE(f.send(LVM_SETCOLUMNWIDTH, 2, MAKELPARAM(LVSCW_AUTOSIZE, 0)));
    int cells = static_cast<int>(f.send(LVM_GETCOLUMNWIDTH, 2));
    EXPECT_TRUE(f.send(LVM_SETCOLUMNWIDTH, 2, MAKELPARAM(LVSCW_AUTOSIZE_USEHEADER, 0)));
    EXPECT_GT(cells, 0);
    EXPECT_GT(f.send(LVM_GETCOLUMNWIDTH, 2), cells) << "the header is wider than \"unknown\"";
    // There is no column 3.
    EXPECT_FALSE(f.send(LVM_SETCOLUMNWIDTH, 3, MAKELPARAM(10, 0)));

    // wParam is the mask of bits to change, and 0 means all of them. The style as it was before, 0
    // here, is returned.
    EXPECT_EQ(f.send(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP), 0);
    // Only INFOTIP is in the mask, so it is cleared and FULLROWSELECT stays. The return is still
    // the style before the change.
    EXPECT_EQ(f.send(LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP, 0), LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
    EXPECT_EQ(f.send(LVM_GETEXTENDEDLISTVIEWSTYLE), LVS_EX_FULLROWSELECT);
    // Nothing above changed an item's state, so the parent wrote nothing down.
    EXPECT_TRUE(f.notes.empty());
}

TEST_F(ListView, ColumnsAppendAfterTheOnesThere) {
    ListFixture f;
    // The second call's column lands after the two already there, at index 2.
    ASSERT_TRUE(append_list_columns(f.list, {{u"ID", 80}, {u"Name", 120}}));
    ASSERT_TRUE(append_list_columns(f.list, {{u"Validity", 150}}));
    EXPECT_EQ(add_row(f.list, 0, {u"SIGNATURE", u"Ann", u"OK"}, 0), 0);
    const ListViewContent c = list_view_content(f.list);
    ASSERT_EQ(c.columns.size(), 3u);
    EXPECT_EQ(c.columns[2].text, u"Validity");
    EXPECT_EQ(c.columns[1].width, 120);
    EXPECT_EQ(c.rows, (std::vector<Cells>{{u"SIGNATURE", u"Ann", u"OK"}}));
    // A null list is refused.
    EXPECT_FALSE(append_list_columns(nullptr, {{u"ID", 80}}));
}

TEST_F(ListView, SelectionRulesAndTheirNotifications) {
    // Written as 2 and 1 in the notes, and 3 when both are set.
    constexpr UINT S = LVIS_SELECTED, F = LVIS_FOCUSED;
    using Step = std::function<void(ListFixture&)>;
    struct Case {
        const char* what;
        DWORD style;
        std::vector<Step> steps;
        std::vector<std::string> notes;  // of the last step
        int selection;                   // first selected, after all steps
        std::vector<int> selected;       // LVM_GETNEXTITEM LVNI_SELECTED from -1 on
    } cases[] = {
        {"code selects", LVS_SINGLESEL, {[](ListFixture& f) { set_state(f.list, 1, S, S); }}, {"1:0>2@11"}, 1, {1}},
        {"single: the other loses it",
         LVS_SINGLESEL,
         {[](ListFixture& f) { set_state(f.list, 1, S, S); }, [](ListFixture& f) { set_state(f.list, 2, S, S); }},
         {"1:2>0@11", "2:0>2@12"},
         2,
         {2}},
        {"multiple: both stay",
         0,
         {[](ListFixture& f) { set_state(f.list, 1, S, S); }, [](ListFixture& f) { set_state(f.list, 2, S, S); }},
         {"2:0>2@12"},
         1,
         {1, 2}},
        {"one focus only, in either list",
         0,
         {[](ListFixture& f) { set_state(f.list, 0, F, F); }, [](ListFixture& f) { set_state(f.list, 2, F, F); }},
         {"0:1>0@10", "2:0>1@12"},
         -1,
         {}},
        {"a click takes every selection and the focus",
         0,
         {[](ListFixture& f) { set_state(f.list, 0, S | F, S | F); },
          [](ListFixture& f) { set_state(f.list, 2, S, S); },
          [](ListFixture& f) { EXPECT_TRUE(select_list_row(f.list, 1)); }},
         {"0:3>0@10", "2:2>0@12", "1:0>3@11"},
         1,
         {1}},
        {"clicking the selected row changes nothing",
         LVS_SINGLESEL,
         {[](ListFixture& f) { EXPECT_TRUE(select_list_row(f.list, 1)); },
          [](ListFixture& f) { EXPECT_TRUE(select_list_row(f.list, 1)); }},
         {},
         1,
         {1}},
        {"no click on a row that is not there, or in a disabled list",
         LVS_SINGLESEL,
         {[](ListFixture& f) { EXPECT_FALSE(select_list_row(f.list, 3)); },
          [](ListFixture& f) {
              // Row 3 is past the three rows. A disabled list takes no click either, and neither
              // attempt notifies.
              EnableWindow(f.list, FALSE);
              EXPECT_FALSE(select_list_row(f.list, 0));
          }},
         {},
         -1,
         {}},
        {"deselecting every item",
         0,
         {[](ListFixture& f) { set_state(f.list, 0, S, S); }, [](ListFixture& f) { set_state(f.list, 2, S, S); },
          [](ListFixture& f) { set_state(f.list, -1, 0, S); }},
         {"0:2>0@10", "2:2>0@12"},
         -1,
         {}},
        {"an item inserted selected takes the selection",
         LVS_SINGLESEL,
         {[](ListFixture& f) { set_state(f.list, 2, S, S); },
          [](ListFixture& f) {
              // Inserted at 0 with LVIS_SELECTED in state and stateMask. The insert moves the
              // selected row 2 to 3, and the single-selection rule then clears it, hence
              // "3:2>0@12".
              LVITEMW item{LVIF_STATE | LVIF_PARAM, 0, 0, S, S, nullptr, 0, 0, 9};
              EXPECT_EQ(f.send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), 0);
          }},
         {"3:2>0@12", "0:0>2@9"},
         0,
         {0}},
    };
    // Each case starts from uitest::clear_thread and a new fixture with rows 0 to 2 carrying
    // values 10 to 12.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uitest::clear_thread();
        ListFixture f(c.style);
        for (int i = 0; i < 3; ++i) add_row(f.list, i, {u"row"}, 10 + i);
        for (const Step& s : c.steps) {
            // Notes are taken before every step, so only the last step's notes are compared. In
            // the click case they read: row 0 loses selection and focus (3>0), row 2 loses its
            // selection, then row 1 gets both (0>3).
            f.take();
            s(f);
        }
        EXPECT_EQ(f.take(), c.notes);
        // list_view_selection gives the first selected row, or -1 when none is selected. With rows
        // 1 and 2 both selected it gives 1.
        EXPECT_EQ(list_view_selection(f.list), c.selection);
        std::vector<int> selected;
        // Starting at -1, each answer is the start of the next search, until the control answers
        // -1.
        for (LRESULT i = -1; (i = f.send(LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)) != -1;)
            selected.push_back(static_cast<int>(i));
        EXPECT_EQ(selected, c.selected);
    }
}

TEST_F(ListView, DeletingMovesTheLaterItemsUpAndKeepsTheRowsShownInRange) {
    ListFixture f;
    // Four rows of list_row_height(13) leave three rows under the header, so a page holds 3.
    MoveWindow(f.list, 0, 0, 300, 4 * list_row_height(13), TRUE);  // the header and three rows
    EXPECT_EQ(f.send(LVM_GETCOUNTPERPAGE), 3);
    // Rows A to F carry values 0 to 5.
    for (int i = 0; i < 6; ++i) add_row(f.list, i, {std::u16string(1, static_cast<char16_t>(u'A' + i))}, i);
    EXPECT_TRUE(select_list_row(f.list, 5));
    EXPECT_EQ(f.send(LVM_GETTOPINDEX), 3) << "the click brought row 5 into view";
    // Row 1 is above the top, so the view scrolls until row 1 is the top.
    EXPECT_TRUE(f.send(LVM_ENSUREVISIBLE, 1));
    EXPECT_EQ(f.send(LVM_GETTOPINDEX), 1);

    // Deleting row 0 moves B to F up to 0 to 4, so the selected F is now row 4 and index 5 no
    // longer exists.
    EXPECT_TRUE(f.send(LVM_DELETEITEM, 0));
    EXPECT_FALSE(f.send(LVM_DELETEITEM, 5));
    EXPECT_EQ(list_view_selection(f.list), 4);
    // Focus and selection both moved with the item.
    EXPECT_EQ(f.send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED | LVNI_SELECTED), 4);
    EXPECT_EQ(f.send(LVM_GETITEMSTATE, 4, LVIS_SELECTED), LVIS_SELECTED);
    EXPECT_TRUE(f.send(LVM_DELETEITEM, 4));
    // After F (row 4) and E (row 3) are deleted, nothing is selected. Three rows fill the page of
    // three, so the top returns to 0.
    EXPECT_TRUE(f.send(LVM_DELETEITEM, 3));
    EXPECT_EQ(list_view_selection(f.list), -1);
    EXPECT_EQ(list_view_rows(f.list), (std::vector<Cells>{{u"B"}, {u"C"}, {u"D"}}));
    EXPECT_EQ(f.send(LVM_GETTOPINDEX), 0) << "three rows fit";
    EXPECT_TRUE(f.send(LVM_DELETEALLITEMS));
    EXPECT_EQ(f.send(LVM_GETITEMCOUNT), 0);
    EXPECT_EQ(f.send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_ALL), -1);
    // The click on row 5 is the only state change written down; the deletes and the scrolling
    // added none.
    EXPECT_EQ(f.take(), (std::vector<std::string>{"5:0>3@5"}));
}

TEST_F(ListView, AnotherThreadReadsTheListThroughItsOwnersLoop) {
    ListFixture f;
    add_row(f.list, 0, {u"Alice"}, 1);
    add_row(f.list, 1, {u"Bob"}, 2);
    EXPECT_TRUE(select_list_row(f.list, 1));
    std::vector<Cells> rows;
    // -2 is neither a row nor the -1 of no selection, so a read that never happened would show.
    int selection = -2;
    // This thread owns the list and the reader does not. The reader's reads are answered while
    // this thread runs its loop below, and the WM_QUIT it posts ends that loop.
    std::thread reader([&] {
        rows = list_view_rows(f.list);
        selection = list_view_selection(f.list);
        PostMessageW(f.parent, WM_QUIT, 0, 0);
    });
    MSG m;
    while (GetMessageW(&m) > 0) DispatchMessageW(&m);
    reader.join();
    EXPECT_EQ(rows, (std::vector<Cells>{{u"Alice"}, {u"Bob"}}));
    EXPECT_EQ(selection, 1);
}

// A certificate dialog as dialogs are made on the control: OK is enabled
// while a row is selected and ends the dialog with the row's value. The
// rows are there at once, or come when a timer fires, or never.
struct CertificateDialog {
    // Control id of the list.
    static constexpr int kList = 300;
    enum class Rows { AtOnce, Later, None };
    HWND dlg = nullptr, list = nullptr;
    Rows rows;
    // Stays -1 unless OK is pressed.
    LPARAM chosen = -1;

    // ModalDialog, or the test by hand, sends WM_INITDIALOG later; the columns and rows are set up
    // then.
    explicit CertificateDialog(Rows when) : rows(when) {
        dlg = CreateWindowExW(0, u"#32770", u"Certificates", WS_POPUP | WS_CAPTION, nullptr, 0,
                              [this](HWND h, UINT m, WPARAM w, LPARAM l) { return proc(h, m, w, l); });
        CreateWindowExW(0, u"Static", u"Choose a certificate:", WS_CHILD | WS_VISIBLE, dlg, 200);
        list = CreateWindowExW(0, WC_LISTVIEWW, u"",
                               WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, dlg, kList,
                               list_view_procedure());
        // OK starts disabled; only the LVN_ITEMCHANGED handler enables it.
        CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_DISABLED, dlg, IDOK);
        CreateWindowExW(0, u"Button", u"Cancel", WS_CHILD | WS_VISIBLE, dlg, IDCANCEL);
    }
    void fill() {
        add_row(list, 0, {u"Alice", u"a@x", u"OK"}, 1);
        add_row(list, 1, {u"Bob", u"b@x", u"unknown"}, 2);
    }
    LRESULT proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_INITDIALOG) {
            add_column(list, 0, u"Name", 100);
            add_column(list, 1, u"Email", 100);
            add_column(list, 2, u"Validity", 60);
            if (rows == Rows::AtOnce) fill();
            // Timer 1 fills the list after 500 ms, so a driver that looks at once sees no rows.
            if (rows == Rows::Later) SetTimer(h, 1, 500);
        }
        if (m == WM_TIMER) {
            // Killed first, so the rows are added only once.
            KillTimer(h, 1);
            fill();
        }
        // Each item change sets OK again: enabled exactly while some row is selected.
        if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(l)->code == LVN_ITEMCHANGED)
            EnableWindow(GetDlgItem(h, IDOK), list_view_selection(list) >= 0);
        if (m == WM_COMMAND && LOWORD(w) == IDOK) {
            // Reads the selected row's value into chosen before ending with IDOK.
            LVITEMW item{LVIF_PARAM, list_view_selection(list), 0, 0, 0, nullptr, 0, 0, 0};
            SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
            chosen = item.lParam;
            EndDialog(h, IDOK);
        }
        if (m == WM_COMMAND && LOWORD(w) == IDCANCEL) EndDialog(h, IDCANCEL);
        // Every message still goes on to DefWindowProcW after the handling above.
        return DefWindowProcW(h, m, w, l);
    }
};

// The first three lines every driver transcript starts with: the title, the static text, and the
// list header with '#' before the column names.
const std::string kHeading = "[dialog] Certificates\n  Choose a certificate:\n  # Name | Email | Validity\n";

TEST_F(ListView, RenderedAsHeaderAndRowsWithTheSelectionMarked) {
    CertificateDialog d(CertificateDialog::Rows::None);
    // Sent by hand because no modal loop runs in this test.
    SendMessageW(d.dlg, WM_INITDIALOG, 0, 0);
    // The dialog has not been shown yet.
    EXPECT_FALSE(select_list_row(d.list, 0)) << "a hidden list cannot be clicked";
    ShowWindow(d.dlg, SW_SHOW);
    // An empty list renders as "(no rows)", and a disabled OK is shown in parentheses.
    EXPECT_EQ(render_window(d.dlg),
              "Certificates\n  Choose a certificate:\n  # Name | Email | Validity\n"
              "    (no rows)\n  buttons: (OK), Cancel\n");
    d.fill();
    EXPECT_TRUE(select_list_row(d.list, 0));
    // The second argument widens the indent of the dialog's children from two spaces to four. The
    // selected row is marked with '>', and OK is now enabled.
    EXPECT_EQ(render_window(d.dlg, 4),
              "Certificates\n    Choose a certificate:\n    # Name | Email | Validity\n"
              "    > Alice | a@x | OK\n      Bob | b@x | unknown\n    buttons: OK, Cancel\n");
    // Without columns, a row is the item's text.
    ListFixture f;
    add_row(f.list, 0, {u"plain"}, 0);
    // A list with no columns renders each row as its item text under the parent's title.
    EXPECT_EQ(render_window(f.parent), "P\n    plain\n");
}

TEST_F(ListView, AnswersDriverSelectsTheFirstMatchingRowWhenItComes) {
    // The Later cases fill their rows from a 500 ms timer, which runs on this clock.
    set_clock_mode(ClockMode::Auto);
    struct Case {
        const char* what;
        CertificateDialog::Rows rows;
        const char16_t* select;
        INT_PTR result;
        LPARAM chosen;
        std::string transcript;
    } cases[] = {
        {"at once", CertificateDialog::Rows::AtOnce, u"b@", IDOK, 2,
         kHeading + "    Alice | a@x | OK\n  > Bob | b@x | unknown\n  buttons: OK, Cancel\n"
                    "  -> select 2: Bob | b@x | unknown\n  -> OK\n"},
        {"later, the first of several matches", CertificateDialog::Rows::Later, u"@x", IDOK, 1,
         kHeading + "    (no rows)\n  buttons: (OK), Cancel\n  -> select 1: Alice | a@x | OK\n  -> OK\n"},
        {"never", CertificateDialog::Rows::Later, u"Carol", IDCANCEL, -1,
         kHeading + "    (no rows)\n  buttons: (OK), Cancel\n  -> (no row matches Carol)\n  -> Cancel\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream transcript;
        auto driver = std::make_shared<AnswersDriver>(transcript);
        // Looked at at once: the rows of the later cases are still to come.
        driver->set_reaction_time(std::chrono::milliseconds(0));
        driver->set_select_wait(std::chrono::milliseconds(300));
        // The text is matched against the rows. "@x" matches both, and the first match, Alice with
        // value 1, is taken.
        driver->add_select(c.select);
        set_driver(driver);
        CertificateDialog d(c.rows);
        // ModalDialog returns what EndDialog was given. chosen holds a row's value only after OK.
        EXPECT_EQ(ModalDialog(d.dlg), c.result);
        EXPECT_EQ(d.chosen, c.chosen);
        EXPECT_EQ(transcript.str(), c.transcript);
    }
}

TEST_F(ListView, TerminalDriverListsTheRowsAndSelectsTheOneNamed) {
    // Before asking, the terminal driver prints the dialog and then numbers its rows from 1.
    const std::string kShown = kHeading + "    Alice | a@x | OK\n    Bob | b@x | unknown\n  buttons: (OK), Cancel\n" +
                               "  1: Alice | a@x | OK\n  2: Bob | b@x | unknown\n";
    const std::string kAsk = "  Row (number, empty keeps the selection): ";
    struct Case {
        const char* input;
        INT_PTR result;
        LPARAM chosen;
        std::string asked;
    } cases[] = {
        {"3\nBob\n2\nok\n", IDOK, 2,
         kAsk + "  Please answer a number from 1 to 2.\n" + kAsk + "  Please answer a number from 1 to 2.\n" + kAsk +
             "  -> select 2: Bob | b@x | unknown\n  Which button? (OK, Cancel)   -> OK\n"},
        // OK is disabled while no row is chosen: naming it is asked again.
        {"\nok\ncancel\n", IDCANCEL, -1,
         kAsk + "  Which button? (Cancel)   Please name one of the buttons.\n  Which button? (Cancel)   -> Cancel\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // In the first case, 3 is out of range and "Bob" is not a number, so each is asked again;
        // 2 then selects Bob, and ok ends the dialog. In the second case the empty answer keeps no
        // selection, so OK stays disabled and only Cancel is offered.
        std::istringstream in(c.input);
        std::ostringstream out;
        set_driver(std::make_shared<TerminalDriver>(in, out));
        CertificateDialog d(CertificateDialog::Rows::AtOnce);
        EXPECT_EQ(ModalDialog(d.dlg), c.result);
        EXPECT_EQ(d.chosen, c.chosen);
        // Each case's output is the listing followed by its own exchange.
        EXPECT_EQ(out.str(), kShown + c.asked);
    }
}

}  // namespace
