// The audit-log view: the document's data log as a tree of sessions,
// events and event details, the selected item's time and text beside it,
// and the buttons of the view. It grows as events are recorded, and takes
// the host's Copy while it is active.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <xercesc/dom/DOM.hpp>

#include "framework/zem_string.h"
#include "framework/hxf.h"
#include "interfaces/host.h"
#include "platform/ui/gdi.h"
#include "platform/ui/treeview.h"

namespace Annalix {

class Doc;
class EventLog;

namespace view_ids {
constexpr int kTree = 4000, kDetail = 4001, kExpandAll = 4002, kCollapseAll = 4003, kExport = 4004,
              kAddEntry = 4005, kClose = 4006, kHelp = 4007, kEventsLabel = 4008, kDetailsLabel = 4009,
              kDetailFrame = 4010, kVerify = 4011;
}
// Show and hide "Verify Signature".
constexpr ui::UINT kShowVerify = ui::WM_USER + 4;
constexpr ui::UINT kHideVerify = ui::WM_USER + 5;

struct Placement {
    int x, y, cx, cy;
    bool operator==(const Placement&) const = default;
};
// Where every control goes in a client area of W x H, from the sizes of
// the texts of the labels and buttons (by control id).
std::map<int, Placement> view_layout(int W, int H, const std::map<int, ui::SIZE>& texts, bool verifyShown);

// The text shown for an element: its time with the zone, then its first
// text (decoded for "Invalid Event"), line feeds as CR LF.
std::u16string detail_text(const xercesc::DOMElement* element);

// An item's text shortened with "..." until its rectangle fits the tree.
void fit_item_text(ui::HWND tree, ui::HTREEITEM item, const std::u16string& full);

class View final : public com::Object<IHXFView, IObserver> {
public:
    View(Doc& doc, IHXFViewSite* site);
    ~View() override;

    // IHXFView
    HRESULT GetWindow(void** window) override;
    HRESULT Notify(HostId eventId, std::uintptr_t argument, void* data) override;
    HRESULT EnableCommand(HostId id, IHXFCommandEnabler* enabler) override;
    HRESULT HandleMessage(IHXFMessage* message) override;
    HRESULT GetMenuText(HostId entry, BSTR* text) override;
    HRESULT Close() override;
    // IObserver: the document is ready again (loaded): the tree is filled anew.
    HRESULT Notify(IUnknown* source, HostId eventId, std::uintptr_t argument, void* data) override;

    ui::HWND window() const { return hwnd_; }
    ui::HWND control(int id) const { return ui::GetDlgItem(hwnd_, id); }
    // Refills the tree from the data log (Reading Audit Log...).
    void Fill();
    bool verify_shown() const { return verifyShown_; }

private:
    ui::LRESULT procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l);
    ui::LRESULT tree_procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l);
    void create_controls();
    void layout();
    void command(int id);
    void selection_changed(ui::HTREEITEM item);
    void fit_visible();
    void expand_all(ui::HTREEITEM first, ui::WPARAM how);
    ui::HTREEITEM add_item(ui::HTREEITEM parent, const xercesc::DOMElement* element, bool withChildren);
    // The element of an item, when the log it came from is still the document's.
    const xercesc::DOMElement* element_of(ui::HTREEITEM item) const;
    EventLog* log() const;
    void attach(bool on);
    // Close without the reference that keeps the view alive while it closes.
    void shut_down();

    Doc* doc_;
    com::Ptr<IHXFDocument> host_;
    com::Ptr<IHXFViewSite> site_;
    ui::HWND hwnd_ = nullptr;
    ui::WNDPROC treeProc_;
    ui::HFONT font_ = nullptr;
    std::uint64_t shownGeneration_ = 0;  // the log's generation the items were made from; 0 none
    EventLog* attachedTo_ = nullptr;
    bool verifyShown_ = false;
    bool closed_ = false;
};

// Opens the document's view through the host.
void open_view(Doc& doc);

// The view class registered with the host.
class ViewClass final : public Hxf::OwlDocViewClassBase {
public:
    ViewClass();
    HRESULT CreateView(IHXFDocument* document, IHXFViewSite* site, IHXFView** view) override;
};

// The view's "Export..." (the file-save dialog, then the export in the
// format the name or the chosen type says) and the host's Copy.
void ExportDialog(ui::HWND owner, EventLog& log);
void CopyAsText(ui::HWND owner, EventLog* log);
// The format of a chosen file name; `name` gets the chosen type's
// extension when its own says nothing. 0 XML, 1 HTML, 2 text.
int export_format(std::u16string& name, unsigned filterIndex);
// The Add Audit Log Entry dialog; the entry is recorded when confirmed.
void AddEntryDialog(ui::HWND owner, Doc& doc);

}  // namespace Annalix
