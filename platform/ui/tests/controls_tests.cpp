// Text sizes, the edit, combo-box and tree-view controls, the file-save
// dialog and windows as text.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/sys/codepage.h"
#include "platform/ui/edit.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/render.h"
#include "platform/ui/treeview.h"
#include "platform/ui/tests/ui_test.h"

namespace fs = std::filesystem;
using namespace ui;

namespace {

class Controls : public uitest::UiTest {};

// Widths grow with the text and scale with the font: doubling the height from 13 to 26 doubles the
// width, and an extent's height is the font's 13.
TEST_F(Controls, TextSizesGrowWithTextAndFont) {
    HFONT small = CreateFontW(13, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
    HFONT large = CreateFontW(26, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
    SIZE a = text_extent(small, u"Events:"), b = text_extent(small, u"Event Details:");
    EXPECT_EQ(a.cy, 13);
    EXPECT_LT(a.cx, b.cx);
    EXPECT_EQ(text_extent(small, u"Events:"), a);
    EXPECT_EQ(text_extent(large, u"Events:").cx, 2 * a.cx);
    EXPECT_LT(text_extent(small, u"iiii").cx, text_extent(small, u"MMMM").cx);
    // A negative height asks for the character height, and the reported cell is larger: 12 becomes
    // 16.
    EXPECT_EQ(font_height(CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma")), 16);
    HWND w = CreateWindowExW(0, u"Static", u"x", WS_VISIBLE, nullptr);
    // A window given no WM_SETFONT reports the default GUI font until one is set.
    EXPECT_EQ(window_font(w), default_gui_font());
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(large), 0);
    EXPECT_EQ(window_font(w), large);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)), large);
}

TEST_F(Controls, DropDownListTakesOnlyItsItems) {
    HWND parent = CreateWindowExW(0, u"Frame", u"P", WS_VISIBLE, nullptr);
    HWND combo = CreateWindowExW(0, WC_COMBOBOXW, u"", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, parent, 7,
                                 combo_box_procedure());
    for (const char16_t* t : {u"One", u"Two"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    // No item is selected before one is chosen.
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_TRUE(SetWindowTextW(combo, u"Two"));
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    // Text matching no item changes nothing in a drop-down list: the selection and the text stay
    // at "Two".
    SetWindowTextW(combo, u"Three");
    EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(window_text(combo), u"Two");
    // Index 5 is past the two items.
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 5, 0), CB_ERR);
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 0, 0), 0);
    EXPECT_EQ(window_text(combo), u"One");
    EXPECT_EQ(combo_box_items(combo), (std::vector<std::u16string>{u"One", u"Two"}));
}

// A frame that records every WM_NOTIFY from the tree as its code and the new item's lParam, around
// a tree with room for four rows.
struct TreeFixture {
    HWND parent = nullptr, tree = nullptr;
    std::vector<std::pair<UINT, LPARAM>> notes;  // code and the new item's value
    TreeFixture() {
        parent = CreateWindowExW(0, u"Frame", u"P", WS_VISIBLE, nullptr, 0, [this](HWND h, UINT m, WPARAM w, LPARAM l) {
            if (m == WM_NOTIFY) {
                auto* nm = reinterpret_cast<NMTREEVIEWW*>(l);
                notes.emplace_back(nm->hdr.code, nm->itemNew.lParam);
            }
            return DefWindowProcW(h, m, w, l);
        });
        tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_LINESATROOT, parent, 9,
                               tree_view_procedure());
        // Four rows of a 13-unit font, so the fourth row is the last one visible and later items
        // must scroll.
        MoveWindow(tree, 0, 0, 200, 4 * tree_row_height(13), TRUE);
    }
    HTREEITEM add(HTREEITEM under, const char16_t* text, LPARAM value) {
        TVINSERTSTRUCTW ins{under, TVI_LAST, {TVIF_TEXT | TVIF_PARAM, nullptr, 0, 0, const_cast<char16_t*>(text), 0, value}};
        return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&ins)));
    }
    bool rect(HTREEITEM item, RECT& r) {
        *reinterpret_cast<HTREEITEM*>(&r) = item;
        return SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)) != 0;
    }
};

// Items under a collapsed parent have no rectangle until it is expanded.
TEST_F(Controls, TreeItemsNestExpandSelectAndScroll) {
    TreeFixture f;
    HTREEITEM a = f.add(TVI_ROOT, u"Session", 1);
    HTREEITEM e = f.add(a, u"Event", 2);
    ASSERT_NE(e, nullptr);
    RECT r{};
    EXPECT_TRUE(f.rect(a, r));
    EXPECT_FALSE(f.rect(e, r));  // its parent is collapsed
    EXPECT_TRUE(SendMessageW(f.tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(a)));
    ASSERT_TRUE(f.rect(e, r));
    // A depth-1 item under TVS_LINESATROOT starts two indents in, and its rectangle is the text
    // width plus 4.
    EXPECT_EQ(r.left, 2 * kTreeIndent);
    EXPECT_EQ(r.right - r.left, text_extent(default_gui_font(), u"Event").cx + 4);
    EXPECT_EQ(r.top, tree_row_height(13));
    EXPECT_TRUE(SendMessageW(f.tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(e)));
    // Expanding and selecting each send exactly one notification.
    ASSERT_EQ(f.notes.size(), 2u);
    EXPECT_EQ(f.notes[0], std::make_pair(TVN_ITEMEXPANDEDW, LPARAM(1)));
    EXPECT_EQ(f.notes[1], std::make_pair(TVN_SELCHANGEDW, LPARAM(2)));
    // Ten more events: the last one scrolled into view is in the last row.
    HTREEITEM last = nullptr;
    for (int i = 0; i < 10; ++i) last = f.add(a, u"More", 10 + i);
    SendMessageW(f.tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(last));
    ASSERT_TRUE(f.rect(last, r));
    // Scrolled so that the last item sits in row 3, the last of the four visible rows.
    EXPECT_EQ(r.top, 3 * tree_row_height(13));
    EXPECT_EQ(SendMessageW(f.tree, TVM_GETNEXTITEM, TVGN_LASTVISIBLE, 0), reinterpret_cast<LRESULT>(last));
    std::string shown = render_window(f.parent);
    EXPECT_NE(shown.find("  - Session\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(">     Event\n"), std::string::npos) << shown;
    // Deleting TVI_ROOT removes every item.
    EXPECT_TRUE(SendMessageW(f.tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
    EXPECT_EQ(SendMessageW(f.tree, TVM_GETCOUNT, 0, 0), 0);
}

class FileDialog : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The process id keeps each run in its own directory.
        dir_ = fs::temp_directory_path() / ("ui-save-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        UiTest::TearDown();
        fs::remove_all(dir_);
    }
    // Runs the dialog with a person who types `name`, picks `type` (if any) and presses `button`.
    BOOL run(const std::u16string& name, const std::u16string& type, int button, std::u16string& chosen,
             DWORD& index, int answer = 0) {
        // Each step waits for its trigger: the Export dialog being shown or the Confirm Save As
        // box.
        auto person = std::make_shared<ScriptedDriver>();
        person->add(script::window_shown(u"Export"), script::set_text(kFileNameEdit, name));
        if (!type.empty()) person->add(script::window_shown(u"Export"), script::set_text(kFileTypeList, type));
        person->add(script::window_shown(u"Export"), script::click(button));
        if (answer) person->add(script::message_box(u"Confirm Save As"), script::answer(answer));
        // No keeps the dialog open; the person then gives up.
        if (answer == IDNO) person->add(script::window_shown(u"Export"), script::click(IDCANCEL));
        set_driver(person);
        char16_t buffer[256] = {};
        // Filter index 1 starts on XML, the buffer holds 256 characters, and "xml" is the default
        // extension.
        OPENFILENAMEW ofn{sizeof(OPENFILENAMEW), nullptr, kFilter, 1, buffer, 256,
                          dir_.u16string().c_str(), u"Export", OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY, 0, 0, u"xml"};
        std::u16string initial = dir_.u16string();
        ofn.lpstrInitialDir = initial.c_str();
        BOOL ok = GetSaveFileNameW(&ofn);
        chosen = buffer;
        index = ofn.nFilterIndex;
        // Every scripted step must have run, and none may have failed.
        EXPECT_TRUE(person->failures().empty());
        EXPECT_EQ(person->pending_steps(), 0u);
        return ok;
    }
    // Pairs of description and pattern, each ended by a null, with an extra null closing the list;
    // the filter index counts from 1.
    static constexpr char16_t kFilter[] = u"XML (*.xml)\0*.xml\0HTML (*.html)\0*.html\0Any (*.*)\0*.*\0";
    fs::path dir_;
};

// A name without an extension gets the chosen type's extension, while a name that has one keeps
// it, whatever its case.
TEST_F(FileDialog, TypedNameGetsTheChosenTypesExtension) {
    struct Case {
        std::u16string name, type, want;
        DWORD index;
    } cases[] = {
        {u"log", u"HTML (*.html)", u"log.html", 2},
        {u"log", u"", u"log.xml", 1},
        {u"log.TXT", u"", u"log.TXT", 1},
        {u"log", u"Any (*.*)", u"log.xml", 3},  // no extension in the pattern: the default one
    };
    for (const Case& c : cases) {
        std::u16string chosen;
        DWORD index = 0;
        ASSERT_TRUE(run(c.name, c.type, IDOK, chosen, index)) << sys::utf16_to_utf8(c.name);
        // The chosen path is the initial directory, a slash and the file name.
        EXPECT_EQ(chosen, dir_.u16string() + u"/" + c.want);
        EXPECT_EQ(index, c.index);
    }
}

TEST_F(FileDialog, CancelAndTheOverwriteQuestion) {
    std::u16string chosen;
    DWORD index = 0;
    EXPECT_FALSE(run(u"x", u"", IDCANCEL, chosen, index));
    // Cancelling is not an error: the extended error stays 0.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    std::ofstream(dir_ / "old.xml") << "keep";
    // old.xml now exists, so OFN_OVERWRITEPROMPT raises the Confirm Save As box. Yes accepts the
    // name; No leads to Cancel and FALSE.
    EXPECT_TRUE(run(u"old.xml", u"", IDOK, chosen, index, IDYES));
    EXPECT_FALSE(run(u"old.xml", u"", IDOK, chosen, index, IDNO));
}

}  // namespace
