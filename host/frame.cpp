/*
 * Host functions for the main frame and its views. Idle passes send each decoration an idle
 * message, then pass each rebar band's line to `say` only when it differs from the last line shown
 * for that band. `views_` is kept in order of use, so the last entry for a document is its active
 * view. `open_view` either moves an existing view of the same document and class to the end or
 * builds a frame window and a view. Closing always goes through `close_view`, which a view can
 * also reach through its `ViewSite`. A view-class factory gives each view class a connection that
 * counts its open views.
 */
#include "host/frame.h"

#include "host/host.h"
#include "host/host_document.h"
#include "platform/sys/codepage.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/rebar.h"

namespace plotara {

using sys::utf16_to_utf8;
using namespace host_ids;

HRESULT ViewSite::CloseView() {
    // Clearing `view_` makes a second `CloseView` do nothing; a view already closed by the host
    // has no entry left, so `close_view` ignores it.
    if (view_) host_.close_view(view_);
    view_ = nullptr;
    return S_OK;
}

void Host::idle() {
    // Every decoration gets the idle message before any bands are read, so text set while idling
    // is shown in this same pass.
    for (void* d : decorations_) ui::SendMessageW(static_cast<ui::HWND>(d), host_ids::kFrameIdle, 0, 0);
    for (void* d : decorations_) {
        for (const auto& band : ui::rebar_bands(static_cast<ui::HWND>(d))) {
            if (!band.child) continue;
            std::string line = band_line(d, band.child);
            // A child not seen before gets an empty entry, and every line starts with "[", so a
            // band's first line is always said.
            auto& shown = shownBands_[band.child];
            if (line != shown) {
                shown = line;
                say(line);
            }
        }
    }
}

std::string Host::band_line(void* decoration, void* child) const {
    return "[" + utf16_to_utf8(ui::window_text(static_cast<ui::HWND>(decoration))) + "] " +
           utf16_to_utf8(ui::window_text(static_cast<ui::HWND>(child)));
}

std::vector<std::string> Host::band_lines() const {
    std::vector<std::string> lines;
    for (void* d : decorations_)
        for (const auto& band : ui::rebar_bands(static_cast<ui::HWND>(d)))
            if (band.child) lines.push_back(band_line(d, band.child));
    return lines;
}

bool Host::open_view(Document& doc, HostId viewClass) {
    // One view per document and class: an open one becomes the active view.
    for (std::size_t i = 0; i < views_.size(); ++i) {
        if (views_[i].doc != &doc || views_[i].viewClass != viewClass) continue;
        // The entry is copied before it is erased and then appended, which makes it the newest;
        // `active_view` and `newest_view` both search from the back.
        OpenView keep = views_[i];
        views_.erase(views_.begin() + static_cast<std::ptrdiff_t>(i));
        views_.push_back(keep);
        return true;
    }
    com::Ptr<IHXFViewClass> cls;
    // The loop does not stop at a match, so of several enabled entries of that type the last one
    // is used.
    for (const auto& e : class_entries())
        if (!e.disabled && e.type == viewClass) cls = com::Ptr<IHXFClassObject>(e.object).query<IHXFViewClass>();
    if (!cls) return false;
    com::Bstr title, docTitle;
    cls->GetTitle(title.put());
    doc.interface()->GetTitle(docTitle.put());
    std::u16string caption = std::u16string(title.view()) + u" - " + std::u16string(docTitle.view());
    ui::HWND frame = ui::CreateWindowExW(0, u"PlotaraView", caption.c_str(), ui::WS_CHILD | ui::WS_VISIBLE,
                                         static_cast<ui::HWND>(frame_), 0);
    if (!frame) return false;
    auto site = com::make<ViewSite>(*this, frame);
    com::Ptr<IHXFView> view;
    // On failure the new frame window is destroyed, and nothing is added to `views_`.
    if (FAILED(cls->CreateView(doc.interface(), site.get(), view.put())) || !view) {
        ui::DestroyWindow(frame);
        return false;
    }
    // Set only after the view exists, so that a `CloseView` from the view reaches `close_view`.
    site->view_ = view.get();
    views_.push_back({&doc, viewClass, frame, view});
    // Stays 400 by 300 unless the view writes its own size into `size` while handling the
    // notification.
    ViewSize size{400, 300};
    view->Notify(host_ids::kEventViewPreferredSize, 0, &size);
    void* window = nullptr;
    view->GetWindow(&window);
    // The frame and the view's window are both placed at the origin with the same size.
    ui::MoveWindow(frame, 0, 0, size.cx, size.cy, 1);
    ui::MoveWindow(static_cast<ui::HWND>(window), 0, 0, size.cx, size.cy, 1);
    return true;
}

HostId Host::view_class(const std::u16string& name) const {
    for (const auto& e : class_entries())
        if (!e.disabled && e.category == guids::CATID_ViewClass && e.name == name) return e.type;
    // 0 means no enabled view class has that name.
    return 0;
}

IHXFView* Host::active_view() const {
    Document* doc = active_document();
    for (auto it = views_.rbegin(); it != views_.rend(); ++it)
        if (it->doc == doc) return it->view.get();
    return nullptr;
}

void* Host::view_frame(IHXFView* view) const {
    for (const auto& v : views_)
        if (v.view.get() == view) return v.frame;
    return nullptr;
}

void Host::close_view(IHXFView* view) {
    for (auto it = views_.begin(); it != views_.end(); ++it) {
        if (it->view.get() != view) continue;
        // The copy keeps a reference to the view alive for `Close`. Erasing first means a nested
        // `CloseView` from `Close` finds no entry.
        OpenView gone = *it;
        views_.erase(it);
        gone.view->Close();
        ui::DestroyWindow(static_cast<ui::HWND>(gone.frame));
        return;
    }
}

bool Host::run_menu_command(HostId id) {
    // The same route as any command: the active document's extension
    // documents, then the document classes, each through its table.
    Document* doc = active_document();
    // Class commands are tried only when there is no active document or it did not take the
    // command.
    return (doc && doc->handle_command(id)) || handle_class_command(id);
}

bool Host::message_to_active_view(HostId message) {
    IHXFView* view = active_view();
    if (!view) return false;
    auto m = com::make<HostMessage>(message, 0, 0);
    // Only S_OK counts as handled; S_FALSE and failures give false.
    return view->HandleMessage(m.get()) == S_OK;
}

namespace {

class ViewClassConnection final : public com::Object<IHXFViewClassConnection> {
public:
    ViewClassConnection(Host& host, HostId viewClass) : host_(host), viewClass_(viewClass) {}
    HRESULT GetOpenViewCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<DWORD>(host_.open_view_count(viewClass_));
        return S_OK;
    }

private:
    Host& host_;
    HostId viewClass_;
};

class ViewClassFactory final : public com::Object<IHXFHostClass> {
public:
    explicit ViewClassFactory(Host& host) : host_(host) {}
    HRESULT CreateObject(IUnknown* owner, IUnknown*, IUnknown*, DWORD, IUnknown** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        com::Ptr<IHXFViewClass> cls;
        DWORD type = 0;
        // The owner must be a view class that reports its type; the connection counts views of
        // that type.
        if (!owner || FAILED(owner->QueryInterface(IHXFViewClass::iid, cls.put_void())) || !cls ||
            FAILED(cls->GetType(&type)))
            return E_INVALIDARG;
        *out = static_cast<IHXFViewClassConnection*>(new ViewClassConnection(host_, type));
        return S_OK;
    }

private:
    Host& host_;
};

}  // namespace

std::size_t Host::open_view_count(HostId viewClass) const {
    std::size_t n = 0;
    // Counts views of the class across all documents.
    for (const auto& v : views_) n += v.viewClass == viewClass ? 1 : 0;
    return n;
}

com::Ptr<IHXFHostClass> make_view_class_factory(Host& host) { return com::make<ViewClassFactory>(host); }

}  // namespace plotara
