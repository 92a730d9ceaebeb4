// The audit-log view's rules that need no host: layout, detail texts,
// item-text fitting, the export's format choice, and a view whose log gets a
// new tree.
#include <gtest/gtest.h>

#include <unordered_map>
#include <utility>

#include <xercesc/framework/MemoryManager.hpp>

#include "annalix/doc.h"
#include "annalix/eventlog.h"
#include "annalix/tests/helpers.h"
#include "annalix/view.h"
#include "platform/ui/message.h"

using namespace Annalix;
using namespace annalix_test;

namespace {

// The same stored time as in the text tests; its "+10:00" zone is what time_line expects.
const ZEM::String kTime(u"2024-01-31 12:30:45.0+10:00");

// view_layout is checked for two widths and both states of Verify: two columns of width g = (W -
// 48) / 2 under the labels, the detail edit inside its frame, and a bottom row of buttons.
TEST(ViewLayout, FollowsTheClientSizeAndTheTexts) {
    using namespace view_ids;
    std::map<int, ui::SIZE> texts = {{kEventsLabel, {40, 13}}, {kDetailsLabel, {70, 14}}, {kVerify, {90, 13}},
                                     {kExpandAll, {50, 13}},   {kCollapseAll, {60, 13}},  {kExport, {40, 13}},
                                     {kAddEntry, {48, 13}},    {kClose, {28, 13}}};
    for (int W : {550, 300}) {
        // L is the taller label's height, 14 from the details label; g is 251 for W = 550 and 126
        // for W = 300.
        const int H = 400, L = 14, g = (W - 48) / 2;
        for (bool shown : {false, true}) {
            auto p = view_layout(W, H, texts, shown);
            EXPECT_EQ(p[kEventsLabel], (Placement{16, 16, 40, 13}));
            EXPECT_EQ(p[kDetailsLabel], (Placement{g + 32, 16, 70, 14}));
            EXPECT_EQ(p[kTree], (Placement{16, L + 24, g, H - L - 71}));
            EXPECT_EQ(p[kDetailFrame], (Placement{g + 32, L + 24, g, H - L - 71}));
            // The edit sits one pixel inside its frame, and a hidden Verify gives it 39 more
            // pixels of height.
            EXPECT_EQ(p[kDetail], (Placement{g + 33, L + 25, g - 2, H - L - 112 + (shown ? 0 : 39)}));
            // Verify is 90 + 16 = 106 wide, since that passes the 75 minimum.
            EXPECT_EQ(p[kVerify], (Placement{W - 106 - 24, H - 23 - 55, 106, 23}));
            EXPECT_EQ(p[kHelp], (Placement{16, H - 39, 30, 23}));
            // Worked: Expand All 75 (50+16 is below the minimum), Collapse All 76, Export 75 and
            // Add Entry 75, each followed by 7, take x from 53 to 382; Close (28+16, so 75) goes
            // to 550-75-16 = 459 when W is 550, but at W = 300 209 is left of 382, so Close starts
            // at 382.
            int x = 53;
            for (int id : {kExpandAll, kCollapseAll, kExport, kAddEntry}) {
                EXPECT_EQ(p[id].x, x);
                x += p[id].cx + 7;
            }
            EXPECT_EQ(p[kExpandAll].cx, 75);   // at least 75 wide
            EXPECT_EQ(p[kCollapseAll].cx, 76);  // text + 16
            // Close at the right edge when there is room, else after Add Entry.
            EXPECT_EQ(p[kClose].x, W - 75 - 16 > x ? W - 75 - 16 : x);
        }
    }
}

// A log with session "S" begun; add returns the newest event element of the current session, the
// one just added.
class Details : public ::testing::Test {
protected:
    void SetUp() override { log_.BeginSession(ZEM::String(u"S"), kTime); }
    xercesc::DOMElement* add(const std::u16string& text) {
        log_.AddEvent(ZEM::String(text), kTime, 0);
        return elements(log_.current_session(), u"event").back();
    }
    // What detail_text puts first: the display time, the zone in GMT form, then a blank line.
    std::u16string time_line() const { return time_display_text(kTime.view()) + u" (GMT+10:00)\r\n\r\n"; }
    EventLog log_{nullptr};
};

// The session itself shows only its time line, since it has no text child.
TEST_F(Details, TimeLineThenTheFirstTextWithCrLf) {
    EXPECT_EQ(detail_text(log_.current_session()), time_line());
    EXPECT_EQ(detail_text(add(u"<event name=\"E\">a\nb</event>")), time_line() + u"a\r\nb");
    // An event whose first child is a detail shows only its time.
    auto* e = add(u"<event name=\"F\"><event-detail name=\"D\">d</event-detail>t</event>");
    EXPECT_EQ(detail_text(e), time_line());
    EXPECT_EQ(detail_text(elements(e, u"event-detail")[0]), u"d");
}

// An event with an unreadable time is stored under the name "Invalid Event", and its details show
// the text it was sent with.
TEST_F(Details, InvalidEventShowsTheDecodedText) {
    auto* e = add(u"<event name=\"E\" time=\"x\">sent</event>");
    ASSERT_EQ(attr(e, u"name"), u"Invalid Event");
    std::u16string shown = detail_text(e);
    ASSERT_EQ(shown.rfind(time_line(), 0), 0u);
    // detail_text puts a \r before each \n, so a \r\n already in the decoded text shows as \r\r\n.
    std::u16string rest = shown.substr(time_line().size());
    // The parser's message, a blank line, the text as sent.
    EXPECT_NE(rest.find(u"\r\r\n\r\r\n<event name=\"E\" time=\"x\">sent</event>"), std::u16string::npos)
        << std::string(rest.begin(), rest.end());
    // The parser's message is not empty: the first doubled line end does not come at the start.
    EXPECT_GT(rest.find(u"\r\r\n"), 0u);
}

// fit_item_text must shorten the item with "..." until its text rectangle fits inside the tree,
// and restore the full text when there is room.
TEST(ItemFitting, CutsWithDotsUntilTheItemFitsAndComesBackInFull) {
    ui::HWND parent = ui::CreateWindowExW(0, u"Frame", u"P", ui::WS_VISIBLE, nullptr);
    ui::HWND tree = ui::CreateWindowExW(0, ui::WC_TREEVIEWW, u"", ui::WS_CHILD | ui::WS_VISIBLE | ui::TVS_LINESATROOT,
                                        parent, 1, ui::tree_view_procedure());
    std::u16string full = u"A rather long event name that will not fit";
    ui::TVINSERTSTRUCTW ins{ui::TVI_ROOT, ui::TVI_LAST, {ui::TVIF_TEXT, nullptr, 0, 0, full.data(), 0, 0}};
    auto item = reinterpret_cast<ui::HTREEITEM>(ui::SendMessageW(tree, ui::TVM_INSERTITEMW, 0, reinterpret_cast<ui::LPARAM>(&ins)));
    auto shown = [&] { return ui::tree_view_rows(tree).at(0).text; };
    // At 120 pixels wide the tree cannot show the full text.
    ui::MoveWindow(tree, 0, 0, 120, 100, 1);
    fit_item_text(tree, item, full);
    std::u16string narrow = shown();
    ASSERT_LT(narrow.size(), full.size());
    EXPECT_EQ(narrow.substr(narrow.size() - 3), u"...");
    // What is left before the dots is a prefix of the full text.
    EXPECT_EQ(full.rfind(narrow.substr(0, narrow.size() - 3), 0), 0u);
    ui::RECT r{};
    *reinterpret_cast<ui::HTREEITEM*>(&r) = item;
    // TVM_GETITEMRECT takes the item handle in the rectangle's first bytes; wParam 1 asks for the
    // text part only.
    ui::SendMessageW(tree, ui::TVM_GETITEMRECT, 1, reinterpret_cast<ui::LPARAM>(&r));
    EXPECT_LE(r.right, 120);
    ui::MoveWindow(tree, 0, 0, 1000, 100, 1);
    // Each fitting starts again from the full text, so a wider tree shows it whole.
    fit_item_text(tree, item, full);
    EXPECT_EQ(shown(), full);
    ui::DestroyWindow(parent);
}

// The parser's memory, handing the block of one chosen object, once freed, to
// the next allocation of its size, as any heap may; the sanitizer's quarantine
// never would.
class RecyclingMemory final : public xercesc::MemoryManager {
public:
    // Blocks are taken from next and given back to it, apart from the one block held for reuse.
    explicit RecyclingMemory(xercesc::MemoryManager* next) : next_(next) {}
    xercesc::MemoryManager* getExceptionMemoryManager() override { return next_->getExceptionMemoryManager(); }
    // The held block is handed out once, to the next request of exactly its size; every other
    // request goes to next_ and its size is recorded.
    void* allocate(XMLSize_t size) override {
        if (held_ && size == sizes_[held_]) return std::exchange(held_, nullptr);
        void* p = next_->allocate(size);
        sizes_[p] = size;
        return p;
    }
    // A recorded block that contains keep_ is held instead of freed, and keep_ is cleared so only
    // one block is held; a block that was never recorded goes straight to next_.
    void deallocate(void* p) override {
        auto it = sizes_.find(p);
        auto* block = static_cast<const char*>(p);
        if (it != sizes_.end() && keep_ >= block && keep_ < block + it->second) {
            held_ = p;
            keep_ = nullptr;
            return;
        }
        if (it != sizes_.end()) sizes_.erase(it);
        next_->deallocate(p);
    }
    // The block holding `inside` is kept for reuse when it is freed.
    void recycle(const void* inside) { keep_ = static_cast<const char*>(inside); }

private:
    xercesc::MemoryManager* next_;
    // Size of each block obtained from next_ and not yet freed, used both to match sizes and to
    // test whether keep_ lies inside a block.
    std::unordered_map<void*, XMLSize_t> sizes_;
    // An address inside the object whose block is to be held once freed.
    const char* keep_ = nullptr;
    // The freed block waiting to be handed to the next allocation of its size.
    void* held_ = nullptr;
};

// A reloaded log's tree may land at the old tree's address; the view must neither map old items to
// new elements nor add the new tree's entries under the old items.
TEST(ViewOfALog, ItemsOfAReplacedTreeAreLeftAloneEvenAtTheSameAddress) {
    // Objects made while it is in place free themselves through it later on.
    static RecyclingMemory memory(xercesc::XMLPlatformUtils::fgMemoryManager);
    // Installs the recycling manager as the parser's global one for this test and puts the
    // previous one back when the scope ends, even after a failed ASSERT.
    struct InPlace {
        xercesc::MemoryManager* before = std::exchange(xercesc::XMLPlatformUtils::fgMemoryManager, &memory);
        ~InPlace() { xercesc::XMLPlatformUtils::fgMemoryManager = before; }
    } inPlace;
    {
        // The view and document are released at the end of this block, before inPlace puts the
        // previous manager back.
        auto doc = com::Ptr<Doc>::adopt(new Doc(nullptr, nullptr, host_ids::kCreateNew));
        EventLog2& log = doc->ensure_logs();
        log.BeginSession(ZEM::String(u"Old"), kTime);
        log.AddEvent(ZEM::String(u"<event name=\"E\">old text</event>"), kTime, 0);
        auto view = com::Ptr<View>::adopt(new View(*doc, nullptr));
        ui::HWND tree = view->control(view_ids::kTree);
        auto count = [&] { return ui::SendMessageW(tree, ui::TVM_GETCOUNT, 0, 0); };
        // Session "Old" and its event make two items.
        ASSERT_EQ(count(), 2);
        const xercesc::DOMDocument* shown = log.tree();
        // The block holding the shown document is the one to be held when it is freed.
        memory.recycle(shown);
        std::u16string stored = std::u16string(kXmlDeclaration) + kLogDocumentType +
                                u"<audit-log><session name=\"New\" time=\"t\"><event name=\"F\" time=\"t\">new text"
                                u"</event></session></audit-log>";
        // The first load frees the shown tree, the second gets its memory.
        log.LoadText(stored);
        log.LoadText(stored);
        // Same address, new tree: only the log's generation can tell the two apart.
        ASSERT_EQ(log.tree(), shown) << "the new tree should have taken the old one's place";
        // A session of the new tree is not grafted onto the old items, and an old
        // item has no element any more.
        log.BeginSession(ZEM::String(u"Later"), kTime);
        // Still two items: the new session's message is dropped because the view's generation no
        // longer matches the log's.
        ASSERT_EQ(count(), 2);
        ui::SendMessageW(tree, ui::TVM_SELECTITEM, ui::TVGN_CARET,
                         ui::SendMessageW(tree, ui::TVM_GETNEXTITEM, ui::TVGN_ROOT, 0));
        // The old root item's element pointer would now land in the new tree, yet element_of gives
        // null, so the details stay empty.
        EXPECT_EQ(ui::window_text(view->control(view_ids::kDetail)), u"");
        // Filled again, the view shows the new tree.
        view->Fill();
        // Three items: session "New" with its event, and session "Later".
        EXPECT_EQ(count(), 3);
        ui::SendMessageW(tree, ui::TVM_SELECTITEM, ui::TVGN_CARET,
                         ui::SendMessageW(tree, ui::TVM_GETNEXTITEM, ui::TVGN_CHILD,
                                          ui::SendMessageW(tree, ui::TVM_GETNEXTITEM, ui::TVGN_ROOT, 0)));
        EXPECT_NE(ui::window_text(view->control(view_ids::kDetail)).find(u"new text"), std::u16string::npos);
        view->Close();
    }
}

// Dropping the last reference without Close must still destroy the view's window, through
// shut_down in the destructor.
TEST(ViewOfALog, AViewReleasedWithoutCloseGoesOnce) {
    auto doc = com::Ptr<Doc>::adopt(new Doc(nullptr, nullptr, host_ids::kCreateNew));
    doc->ensure_logs().BeginSession(ZEM::String(u"S"), kTime);
    auto view = com::Ptr<View>::adopt(new View(*doc, nullptr));
    ui::HWND window = view->window();
    view.reset();
    EXPECT_FALSE(ui::IsWindow(window));
}

// A known extension, in any case, decides the format and leaves the name alone; otherwise the
// filter picks the format and its extension is added, as in "log.foo" with filter 3 giving 2 and
// "log.foo.txt"; with filter 7 the name gets no extension and the format is 0; the dot in "dir.d"
// is not read as an extension.
TEST(ExportChoice, ExtensionFirstThenTheChosenType) {
    struct Case {
        std::u16string name;
        unsigned filter;
        int format;
        std::u16string written;
    } cases[] = {
        {u"log.TXT", 1, 2, u"log.TXT"},   {u"log.htm", 1, 1, u"log.htm"},   {u"log.Xml", 3, 0, u"log.Xml"},
        {u"log", 2, 1, u"log.html"},      {u"log.foo", 3, 2, u"log.foo.txt"}, {u"log", 1, 0, u"log.xml"},
        {u"log", 7, 0, u"log"},           {u"dir.d/log", 2, 1, u"dir.d/log.html"},
    };
    // Each case is copied, since export_format edits the name in place.
    for (Case c : cases) {
        std::u16string name = c.name;
        EXPECT_EQ(export_format(name, c.filter), c.format) << std::string(c.name.begin(), c.name.end());
        EXPECT_EQ(name, c.written);
    }
}

}  // namespace
