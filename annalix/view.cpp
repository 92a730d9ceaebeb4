/*
 * Shows an audit log as a tree of its sessions, events and details beside a read-only detail pane
 * and a row of buttons. Fill rebuilds the tree from the log's root, storing each element's pointer
 * in its item and recording the log's generation; element_of and tree_procedure ignore items and
 * new-entry messages once the log's generation has moved, so a replaced tree is never read through
 * old items. attach hands the tree window to the log, and new sessions and events arrive at the
 * tree as kViewNewSession and kViewNewEvent messages. shut_down, reached by Close or by the
 * destructor, runs once: it detaches, unsubscribes, drops the open-views entry and destroys the
 * windows.
 */
#include "annalix/view.h"

#include <algorithm>

#include <xercesc/util/Base64.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "annalix/doc.h"
#include "annalix/progress_dialog.h"
#include "annalix/printer.h"
#include "annalix/resource.h"
#include "framework/hxf.h"
#include "platform/ui/edit.h"
#include "platform/ui/message.h"

using namespace xercesc;

namespace Annalix {
namespace {

const Hxf::HostIdOf kViewClassId(guids::GUID_AnnalixViewClass);
const Hxf::HostIdOf kDocClassId(guids::GUID_AnnalixDocClass);

// Loads a string resource of this module by id.
ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

// An empty view for a null element or a missing attribute, so callers can compare or test empty()
// without null checks.
std::u16string_view attribute(const DOMElement* e, const char16_t* name) {
    const XMLCh* v = e ? e->getAttribute(name) : nullptr;
    return v ? std::u16string_view(v) : std::u16string_view();
}

// Only these three tag names become tree items; text, CDATA and any other element are skipped.
bool is_item_element(const DOMNode* n) {
    if (!n || n->getNodeType() != DOMNode::ELEMENT_NODE) return false;
    std::u16string_view tag = n->getNodeName();
    return tag == u"session" || tag == u"event" || tag == u"event-detail";
}

// The stored time's zone ("+10:00" of "2024-01-31 12:30:45.0+10:00").
std::u16string zone_of(std::u16string_view time) {
    // A time without a fractional-second dot, or with no sign after it, gives an empty zone, so
    // the detail shows "(GMT)".
    auto dot = time.find(u'.');
    if (dot == std::u16string_view::npos) return {};
    auto sign = time.find_first_of(u"+-", dot);
    return sign == std::u16string_view::npos ? std::u16string() : std::u16string(time.substr(sign));
}

// The Base64 of an "Invalid Event": UTF-16LE up to its zero terminator.
std::u16string decoded(std::u16string_view base64) {
    std::string narrow;
    // Characters outside ASCII become '?', keeping the narrow copy one byte per character for the
    // decoder.
    for (char16_t c : base64) narrow += c < 0x80 ? static_cast<char>(c) : '?';
    XMLSize_t length = 0;
    XMLByte* bytes = Base64::decode(reinterpret_cast<const XMLByte*>(narrow.c_str()), &length);
    // Text that does not decode as Base64 is shown as stored.
    if (!bytes) return std::u16string(base64);
    std::u16string r;
    // Bytes are read in little-endian pairs, so 0x3C 0x00 gives u'<'; an odd last byte is dropped,
    // and the first zero character ends the text.
    for (XMLSize_t i = 0; i + 1 < length; i += 2) {
        char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0) break;
        r += c;
    }
    XMLPlatformUtils::fgMemoryManager->deallocate(bytes);
    return r;
}

// TVM_GETNEXTITEM with a TVGN_ code in how; a null result ends the callers' loops.
ui::HTREEITEM next(ui::HWND tree, ui::WPARAM how, ui::HTREEITEM item) {
    return reinterpret_cast<ui::HTREEITEM>(ui::SendMessageW(tree, ui::TVM_GETNEXTITEM, how, reinterpret_cast<ui::LPARAM>(item)));
}

// The documents that have a view open: one view per document.
std::map<Doc*, View*>& open_views() {
    // shut_down removes a document's entry only while it still names the view being shut down.
    static std::map<Doc*, View*> views;
    return views;
}

}  // namespace

// Placements in client coordinates for width W and height H; a control with no measured text
// counts as 0 by 0, and each button is its text plus 16 by 8, but at least 75 by 23.
std::map<int, Placement> view_layout(int W, int H, const std::map<int, ui::SIZE>& texts, bool verifyShown) {
    using namespace view_ids;
    auto size = [&](int id) {
        auto it = texts.find(id);
        return it == texts.end() ? ui::SIZE{0, 0} : it->second;
    };
    std::map<int, Placement> p;
    // The columns start 24 pixels below the taller of the two labels.
    int L = std::max(size(kEventsLabel).cy, size(kDetailsLabel).cy);
    int g = (W - 48) / 2;
    p[kEventsLabel] = {16, 16, size(kEventsLabel).cx, size(kEventsLabel).cy};
    p[kDetailsLabel] = {g + 32, 16, size(kDetailsLabel).cx, size(kDetailsLabel).cy};
    p[kTree] = {16, L + 24, g, H - L - 71};
    p[kDetailFrame] = {g + 32, L + 24, g, H - L - 71};
    // With Verify hidden the edit takes the 39 pixels Verify would use.
    p[kDetail] = {g + 33, L + 25, g - 2, H - L - 112 + (verifyShown ? 0 : 39)};
    auto button = [&](int id) {
        ui::SIZE t = size(id);
        return ui::SIZE{std::max(75, static_cast<int>(t.cx) + 16), std::max(23, static_cast<int>(t.cy) + 8)};
    };
    ui::SIZE verify = button(kVerify);
    p[kVerify] = {W - verify.cx - 24, H - verify.cy - 55, verify.cx, verify.cy};
    int y = H - 39;
    p[kHelp] = {16, y, 30, 23};
    int x = 53;
    for (int id : {kExpandAll, kCollapseAll, kExport, kAddEntry}) {
        ui::SIZE b = button(id);
        p[id] = {x, y, b.cx, b.cy};
        x += b.cx + 7;
    }
    ui::SIZE close = button(kClose);
    // Close goes to the right edge when that lies past the last button; otherwise it follows Add
    // Entry, even beyond W.
    int right = W - close.cx - 16;
    p[kClose] = {right > x ? right : x, y, close.cx, close.cy};
    return p;
}

// Elements without a time attribute, such as details, get no time line. Only a first child that is
// text or CDATA is shown, so an event opening with a detail shows only its time. Each \n gets a \r
// before it: "a\nb" becomes "a\r\nb".
std::u16string detail_text(const DOMElement* element) {
    std::u16string out;
    std::u16string_view time = attribute(element, u"time");
    if (!time.empty()) out = time_display_text(time) + u" (GMT" + zone_of(time) + u")\r\n\r\n";
    const DOMNode* first = element ? element->getFirstChild() : nullptr;
    if (first && (first->getNodeType() == DOMNode::TEXT_NODE || first->getNodeType() == DOMNode::CDATA_SECTION_NODE)) {
        std::u16string t = first->getNodeValue() ? first->getNodeValue() : u"";
        // An "Invalid Event" holds its text as Base64 and is shown decoded.
        if (attribute(element, u"name") == u"Invalid Event") t = decoded(t);
        for (char16_t c : t) {
            if (c == u'\n') out += u'\r';
            out += c;
        }
    }
    return out;
}

// Sets the text, measures the item's text rectangle and, while its right edge passes the client's,
// drops one more character and adds "...". Each try starts from full, so a wider tree gets longer
// text again. It stops when measuring fails, when the text fits, or once cut reaches full.size(),
// with just "..." left.
void fit_item_text(ui::HWND tree, ui::HTREEITEM item, const std::u16string& full) {
    ui::RECT client{};
    ui::GetClientRect(tree, &client);
    std::u16string shown = full;
    for (std::size_t cut = 0;; ++cut) {
        ui::TVITEMW set{ui::TVIF_TEXT, item, 0, 0, shown.data(), 0, 0};
        ui::SendMessageW(tree, ui::TVM_SETITEMW, 0, reinterpret_cast<ui::LPARAM>(&set));
        ui::RECT r{};
        *reinterpret_cast<ui::HTREEITEM*>(&r) = item;
        // A failed measurement leaves the text as last set.
        if (!ui::SendMessageW(tree, ui::TVM_GETITEMRECT, 1, reinterpret_cast<ui::LPARAM>(&r))) return;
        if (r.right <= client.right || cut >= full.size()) return;
        shown = full.substr(0, full.size() - cut - 1) + u"...";
    }
}

// ---- View ----

View::View(Doc& doc, IHXFViewSite* site) : doc_(&doc), host_(doc.host_document()), site_(site) {
    void* frame = nullptr;
    if (site_) site_->GetFrameWindow(&frame);
    // A child of the site's frame window; if that window cannot be made, a visible top-level
    // window is tried instead.
    hwnd_ = ui::CreateWindowExW(0, u"AnnalixView", text(ids::kViewName).c_str(),
                                ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_CLIPCHILDREN, static_cast<ui::HWND>(frame), 1,
                                [this](ui::HWND h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) { return procedure(h, m, w, l); });
    if (!hwnd_) hwnd_ = ui::CreateWindowExW(0, u"AnnalixView", text(ids::kViewName).c_str(), ui::WS_VISIBLE, nullptr, 0,
                                            [this](ui::HWND h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) { return procedure(h, m, w, l); });
    create_controls();
    // Registers this view for its document, replacing any earlier entry.
    open_views()[doc_] = this;
    // kEventDocumentReady arrives at Notify, which refills the tree.
    if (auto observable = host_.query<IObservable>()) observable->Subscribe(this, host_ids::kEventDocumentReady);
    // Setup: fonts, the tab stop, "Verify Signature" hidden, the tree filled.
    font_ = ui::CreateFontW(13, 0, 0, 0, ui::FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, u"Tahoma");
    for (int id : {view_ids::kEventsLabel, view_ids::kDetailsLabel, view_ids::kExpandAll, view_ids::kCollapseAll,
                   view_ids::kExport, view_ids::kAddEntry, view_ids::kClose, view_ids::kHelp, view_ids::kVerify})
        ui::SendMessageW(control(id), ui::WM_SETFONT, reinterpret_cast<ui::WPARAM>(font_), 0);
    int tabStop = 16;
    // One tab stop of 16 for the detail edit.
    ui::SendMessageW(control(view_ids::kDetail), ui::EM_SETTABSTOPS, 1, reinterpret_cast<ui::LPARAM>(&tabStop));
    ui::ShowWindow(control(view_ids::kVerify), ui::SW_HIDE);
    Fill();
}

// shut_down does nothing if Close already ran; Close's com::Ptr guard is not used here, because
// the object is already being destroyed.
View::~View() {
    // Released without Close: no reference may be taken on the way out.
    shut_down();
    if (font_) ui::DeleteObject(font_);
}

void View::create_controls() {
    using namespace view_ids;
    // Each control is a visible child of hwnd_ with its id as control id; a proc, when given, is
    // the one the control uses.
    auto child = [&](const char16_t* cls, const char16_t* label, int id, DWORD style, ui::WNDPROC proc = {}) {
        return ui::CreateWindowExW(0, cls, label, ui::WS_CHILD | ui::WS_VISIBLE | style, hwnd_, id, std::move(proc));
    };
    child(u"Static", u"Events:", kEventsLabel, 0);
    child(u"Static", u"Event Details:", kDetailsLabel, 0);
    // Kept so tree_procedure can pass every other message on and shut_down can put it back.
    treeProc_ = ui::tree_view_procedure();
    child(ui::WC_TREEVIEWW, u"", kTree,
          ui::WS_BORDER | ui::WS_TABSTOP | ui::TVS_HASBUTTONS | ui::TVS_HASLINES | ui::TVS_LINESATROOT | ui::TVS_SHOWSELALWAYS,
          [this](ui::HWND h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) { return tree_procedure(h, m, w, l); });
    child(ui::WC_EDITW, u"", kDetail, ui::ES_MULTILINE | ui::ES_READONLY | ui::WS_VSCROLL, ui::edit_procedure());
    child(u"Static", u"", kDetailFrame, 0);
    for (auto [id, label] : {std::pair{kExpandAll, u"Expand All"}, {kCollapseAll, u"Collapse All"},
                             {kExport, u"Export..."}, {kAddEntry, u"Add Entry"}, {kClose, u"Close"},
                             {kHelp, u""}, {kVerify, u"Verify Signature"}})
        child(u"Button", label, id, ui::WS_TABSTOP);
}

// Null once shut_down has cleared doc_.
EventLog* View::log() const { return doc_ ? doc_->logs() : nullptr; }

// Drops the log it was attached to when turning off or when the document now holds a different
// log, telling it only if it is still the document's; then, when on and a log exists, attaches the
// tree to the current log.
void View::attach(bool on) {
    if (attachedTo_ && (!on || attachedTo_ != log())) {
        // Only a log that is still the document's may be told; a replaced one is gone.
        if (attachedTo_ == log()) attachedTo_->attach_view(nullptr);
        attachedTo_ = nullptr;
    }
    if (on && log()) {
        attachedTo_ = log();
        attachedTo_->attach_view(control(view_ids::kTree));
    }
}

// The item's lParam is the element pointer add_item stored. It is returned only while the log's
// generation equals the one Fill recorded; after a reload an old item gives null even when a new
// element sits at the same address.
const DOMElement* View::element_of(ui::HTREEITEM item) const {
    EventLog* l = log();
    if (!item || !l || l->generation() != shownGeneration_) return nullptr;
    ui::TVITEMW get{ui::TVIF_PARAM, item, 0, 0, nullptr, 0, 0};
    if (!ui::SendMessageW(control(view_ids::kTree), ui::TVM_GETITEMW, 0, reinterpret_cast<ui::LPARAM>(&get))) return nullptr;
    return reinterpret_cast<const DOMElement*>(get.lParam);
}

// Inserts the item last under parent, or at the root for null, with the name attribute as text and
// the element in lParam; with withChildren, item elements below are added recursively, stopping if
// an insert fails.
ui::HTREEITEM View::add_item(ui::HTREEITEM parent, const DOMElement* element, bool withChildren) {
    ui::HWND tree = control(view_ids::kTree);
    std::u16string name(attribute(element, u"name"));
    ui::TVINSERTSTRUCTW ins{parent ? parent : ui::TVI_ROOT, ui::TVI_LAST,
                            {ui::TVIF_TEXT | ui::TVIF_PARAM, nullptr, 0, 0, name.data(), 0,
                             reinterpret_cast<ui::LPARAM>(element)}};
    auto item = reinterpret_cast<ui::HTREEITEM>(ui::SendMessageW(tree, ui::TVM_INSERTITEMW, 0, reinterpret_cast<ui::LPARAM>(&ins)));
    if (withChildren)
        for (const DOMNode* c = element->getFirstChild(); c && item; c = c->getNextSibling())
            if (is_item_element(c)) add_item(item, static_cast<const DOMElement*>(c), true);
    return item;
}

// Clears every item, re-attaches to the current log and records its generation before any item is
// added, so new-entry messages and element_of match the tree being built.
void View::Fill() {
    ui::HWND tree = control(view_ids::kTree);
    ui::SendMessageW(tree, ui::TVM_DELETEITEM, 0, reinterpret_cast<ui::LPARAM>(ui::TVI_ROOT));
    attach(true);
    EventLog* l = log();
    shownGeneration_ = l ? l->generation() : 0;
    const DOMElement* root = l ? l->root() : nullptr;
    // Without a log or root the tree stays empty.
    if (!root) return;
    std::size_t total = 0, done = 0;
    const XMLCh all[] = u"*";
    // The total counts every element under root, items or not, while done counts only items, so
    // the bar may end below 100.
    total = root->getElementsByTagName(all)->getLength();
    {
        ProgressDialog progress(tree, false);
        progress.SetCaption(ZEM::String(u"Reading Audit Log..."));
        // Element by element, depth first, each one an item under its parent's.
        std::vector<std::pair<const DOMNode*, ui::HTREEITEM>> stack;
        // Children are pushed last to first so they come off the stack in document order.
        for (const DOMNode* c = root->getLastChild(); c; c = c->getPreviousSibling()) stack.emplace_back(c, nullptr);
        while (!stack.empty()) {
            auto [node, parent] = stack.back();
            stack.pop_back();
            if (!is_item_element(node)) continue;
            ui::HTREEITEM item = add_item(parent, static_cast<const DOMElement*>(node), false);
            progress.SetProgress(total ? 100.0 * static_cast<double>(++done) / static_cast<double>(total) : 100.0);
            for (const DOMNode* c = node->getLastChild(); c; c = c->getPreviousSibling()) stack.emplace_back(c, item);
        }
    }
    ui::HTREEITEM last = nullptr;
    // The last root item is the newest session, scrolled into view.
    for (ui::HTREEITEM i = next(tree, ui::TVGN_ROOT, nullptr); i; i = next(tree, ui::TVGN_NEXT, i)) last = i;
    if (last) ui::SendMessageW(tree, ui::TVM_ENSUREVISIBLE, 0, reinterpret_cast<ui::LPARAM>(last));
    fit_visible();
}

// Only rows whose element belongs to the shown generation are fitted.
void View::fit_visible() {
    ui::HWND tree = control(view_ids::kTree);
    for (const ui::TreeRow& row : ui::tree_view_rows(tree))
        if (const DOMElement* e = element_of(row.item)) fit_item_text(tree, row.item, std::u16string(attribute(e, u"name")));
}

// Measures each labelled control's text in font_ and places every control by view_layout for the
// client size; Help has a fixed size and is not measured.
void View::layout() {
    ui::RECT client{};
    ui::GetClientRect(hwnd_, &client);
    std::map<int, ui::SIZE> texts;
    for (int id : {view_ids::kEventsLabel, view_ids::kDetailsLabel, view_ids::kExpandAll, view_ids::kCollapseAll,
                   view_ids::kExport, view_ids::kAddEntry, view_ids::kClose, view_ids::kVerify})
        texts[id] = ui::text_extent(font_, ui::window_text(control(id)));
    for (const auto& [id, p] : view_layout(client.right, client.bottom, texts, verifyShown_))
        ui::MoveWindow(control(id), p.x, p.y, p.cx, p.cy, 1);
    fit_visible();
}

// Expands or collapses each sibling from first and, recursively, all of their descendants; how is
// TVE_EXPAND or TVE_COLLAPSE.
void View::expand_all(ui::HTREEITEM first, ui::WPARAM how) {
    ui::HWND tree = control(view_ids::kTree);
    for (ui::HTREEITEM i = first; i; i = next(tree, ui::TVGN_NEXT, i)) {
        ui::SendMessageW(tree, ui::TVM_EXPAND, how, reinterpret_cast<ui::LPARAM>(i));
        expand_all(next(tree, ui::TVGN_CHILD, i), how);
    }
}

// An item without a current element clears the detail. Verify is shown only for an element named
// "Sign", through a message so procedure can lay out again only on a change.
void View::selection_changed(ui::HTREEITEM item) {
    const DOMElement* e = element_of(item);
    ui::SetWindowTextW(control(view_ids::kDetail), e ? detail_text(e).c_str() : u"");
    ui::InvalidateRect(control(view_ids::kDetailFrame), nullptr, 1);
    ui::SendMessageW(hwnd_, e && attribute(e, u"name") == u"Sign" ? kShowVerify : kHideVerify, 0, 0);
}

void View::command(int id) {
    com::Ptr<View> keep(this);  // Close may let the host release the view
    ui::HWND tree = control(view_ids::kTree);
    switch (id) {
        case view_ids::kExpandAll: expand_all(next(tree, ui::TVGN_ROOT, nullptr), ui::TVE_EXPAND); break;
        case view_ids::kCollapseAll: expand_all(next(tree, ui::TVGN_ROOT, nullptr), ui::TVE_COLLAPSE); break;
        case view_ids::kExport:
            if (log()) ExportDialog(hwnd_, *log());
            break;
        case view_ids::kAddEntry:
            if (doc_) AddEntryDialog(hwnd_, *doc_);
            break;
        case view_ids::kClose:
            if (site_) site_->CloseView();
            break;
        case view_ids::kHelp:
            if (IHXFApplication* app = Hxf::application()) app->ShowHelp(u"ZRVHelp", u"ZRV_AnnalixWin");
            break;
        default: break;  // "Verify Signature" does nothing
    }
}

ui::LRESULT View::procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    switch (msg) {
        // Every resize lays out again, which also refits the visible item texts.
        case ui::WM_SIZE: layout(); return 0;
        case ui::WM_COMMAND:
            // A button click passes its control id, the low word, to command.
            if (ui::HIWORD(w) == ui::BN_CLICKED) command(ui::LOWORD(w));
            return 0;
        case ui::WM_NOTIFY: {
            auto* nm = reinterpret_cast<const ui::NMTREEVIEWW*>(l);
            if (nm->hdr.code == ui::TVN_SELCHANGEDW) selection_changed(nm->itemNew.hItem);
            else if (nm->hdr.code == ui::TVN_ITEMEXPANDEDW) fit_visible();
            return 0;
        }
        case kShowVerify:
        case kHideVerify: {
            bool show = msg == kShowVerify;
            // A repeated show or hide does nothing; otherwise layout resizes the edit and places
            // Verify before it is shown.
            if (verifyShown_ == show) return 0;
            verifyShown_ = show;
            layout();
            ui::ShowWindow(control(view_ids::kVerify), show ? ui::SW_SHOW : ui::SW_HIDE);
            return 0;
        }
        default: return ui::DefWindowProcW(h, msg, w, l);
    }
}

ui::LRESULT View::tree_procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    // Every message other than the two new-entry ones goes to the tree's own procedure.
    if (msg != kViewNewSession && msg != kViewNewEvent) return treeProc_(h, msg, w, l);
    auto* element = reinterpret_cast<const DOMElement*>(w);
    // wParam carries the new element; a message from a log whose generation differs from the one
    // shown is dropped.
    if (!element || !log() || log()->generation() != shownGeneration_) return 0;
    if (msg == kViewNewSession) {
        add_item(nullptr, element, false);
        return 0;
    }
    // An event goes, with its details, under the last root item, the newest session; with no
    // session item it is dropped.
    ui::HTREEITEM session = nullptr;
    for (ui::HTREEITEM i = next(h, ui::TVGN_ROOT, nullptr); i; i = next(h, ui::TVGN_NEXT, i)) session = i;
    if (!session) return 0;
    ui::HTREEITEM item = add_item(session, element, true);
    treeProc_(h, ui::TVM_ENSUREVISIBLE, 0, reinterpret_cast<ui::LPARAM>(item));
    fit_item_text(h, item, std::u16string(attribute(element, u"name")));
    return 0;
}

HRESULT View::GetWindow(void** window) {
    if (!window) return E_POINTER;
    *window = hwnd_;
    return S_OK;
}

HRESULT View::Notify(HostId eventId, std::uintptr_t, void* data) {
    // Only the preferred-size query is answered, with 550 by 400; other events return S_FALSE.
    if (eventId != host_ids::kEventViewPreferredSize || !data) return S_FALSE;
    *static_cast<ViewSize*>(data) = {550, 400};
    return S_OK;
}

HRESULT View::EnableCommand(HostId id, IHXFCommandEnabler* enabler) {
    if (!enabler) return E_POINTER;
    // Only Print, Print Preview and Copy are enabled here, and Preview keeps the host's text.
    if (id != host_ids::kCommandPrint && id != host_ids::kCommandPrintPreview && id != host_ids::kCommandCopy)
        return S_FALSE;
    enabler->SetEnabled(0xFFFF);
    if (id != host_ids::kCommandPrintPreview) {
        ZEM::String t(id == host_ids::kCommandPrint ? u"Print Audit Log..." : u"Copy Audit Log");
        enabler->SetText(t.rep());
    }
    return S_OK;
}

HRESULT View::HandleMessage(IHXFMessage* message) {
    HostId id = 0;
    if (!message || FAILED(message->GetId(&id))) return E_POINTER;
    if (id == host_ids::kMessagePrint || id == host_ids::kMessagePrintPreview) {
        // Print and Print Preview go to Print with the host document, the flag choosing preview.
        Print(hwnd_, log(), host_.get(), id == host_ids::kMessagePrintPreview);
        return S_OK;
    }
    if (id != host_ids::kMessageCopy) return S_FALSE;
    CopyAsText(hwnd_, log());
    return S_OK;
}

HRESULT View::GetMenuText(HostId entry, BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (entry != host_ids::kCommandCopy && entry != host_ids::kCommandPrint) return S_FALSE;
    *out = text(entry == host_ids::kCommandCopy ? ids::kMenuCopy : ids::kMenuPrint).bstr();
    return S_OK;
}

HRESULT View::Close() {
    // A second Close returns S_OK without doing anything.
    if (closed_) return S_OK;
    com::Ptr<View> keep(this);  // the host may release the view on the way
    shut_down();
    return S_OK;
}

void View::shut_down() {
    // closed_ keeps a Close followed by the destructor from running this twice.
    if (closed_) return;
    closed_ = true;
    attach(false);
    if (auto observable = host_.query<IObservable>()) observable->Unsubscribe(this);
    auto& views = open_views();
    if (auto it = views.find(doc_); it != views.end() && it->second == this) views.erase(it);
    if (ui::IsWindow(hwnd_)) {
        // The procedures are removed before DestroyWindow, so the destroy messages no longer reach
        // this view, and the tree gets its own procedure back.
        ui::SetWindowProc(hwnd_, {});
        ui::SetWindowProc(control(view_ids::kTree), treeProc_);
        ui::DestroyWindow(hwnd_);
    }
    hwnd_ = nullptr;
    // Cleared last, so log() and element_of give null from here on.
    doc_ = nullptr;
    host_.reset();
    site_.reset();
}

HRESULT View::Notify(IUnknown*, HostId eventId, std::uintptr_t, void*) {
    // A closed view ignores the event; otherwise the tree is rebuilt from the document's current
    // log.
    if (eventId == host_ids::kEventDocumentReady && !closed_) Fill();
    return S_OK;
}

void open_view(Doc& doc) {
    IHXFApplication* app = Hxf::application();
    com::Ptr<IHXFViewManager> views;
    // Without an application or a view manager, nothing is opened.
    if (app) app->QueryInterface(IHXFViewManager::iid, views.put_void());
    if (views) views->OpenView(doc.host_document(), kViewClassId.get());
}

// ---- ViewClass ----

ViewClass::ViewClass()
    : OwlDocViewClassBase(text(ids::kViewName), guids::GUID_AnnalixViewClass, guids::CATID_ViewClass, 1,
                          ZEM::String(u"Audit Log")) {}

HRESULT ViewClass::CreateView(IHXFDocument* document, IHXFViewSite* site, IHXFView** view) {
    if (!view) return E_POINTER;
    *view = nullptr;
    // A document of another kind gives E_FAIL.
    Doc* doc = Doc::of(document);
    if (!doc) return E_FAIL;
    try {
        *view = new View(*doc, site);
        return S_OK;
    } catch (const std::exception&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace Annalix
