/*
 * Gives the seven compliance status items of a document, or their disabled defaults when no
 * document is given, and maps them to and from host command identifiers. The "ZRV Toolbar" rebar
 * band shows them. On each of the frame's idle passes, ZRVToolBar::refresh asks the host's command
 * system to update every item through a short-lived enabler and collects each item's text and
 * enabled flag. toolbar_fields folds the seven items into three fields, and ToolbarContent
 * rewrites its window text only when a field has changed. refresh does nothing until setup has
 * created the content window.
 */
#include "zrv_client/status.h"

#include <algorithm>

#include "framework/datetime.h"
#include "framework/hxf.h"
#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "platform/ui/rebar.h"
#include "zrv_client/doc.h"

namespace ZRV {

namespace {
// Command identifiers are offsets from this host identifier: item n is base + n. The base itself
// is therefore never an item.
const Hxf::HostIdOf kStatusItems(guids::GUID_ZRVStatusItems);

constexpr int kToolbarId = 101;
constexpr DWORD kToolbarStyles = 0x16000200;
constexpr DWORD kContentStyles = 0x56000000;  // child, visible, clip siblings and children
// Text height of the default GUI font in the window-system model.
constexpr int kGuiFontHeight = 16;
constexpr ui::UINT kImageWidth = 16, kImageGrow = 10;

// Indexed by item number minus one. class_item hands out each text disabled.
const char16_t* const kClassTexts[kStatusItemCount] = {u"ZRV Status",  u"Signature Info.", u"Modification Status",
                                                       u"Purpose n/a", u"Signer n/a",      u"Signed n/a",
                                                       u"Signature History n/a"};

// An empty value gives the fallback text, disabled. Otherwise the result is the prefix followed by
// the value, enabled. For example, a history value "v2" with the prefix "Signature History: "
// gives "Signature History: v2", enabled.
ItemState optional_item(const ZEM::String& value, const char16_t* none, std::u16string_view prefix = {}) {
    if (value.empty()) return {none, false};
    std::u16string t(prefix);
    t += value.view();
    return {t, true};
}

// The signed time as the person's local time; a text that is no time is shown as it is.
std::u16string local_time(const std::u16string& text) {
    // from_text throws on text that is not a time. The catch below returns such text unchanged.
    try {
        ZEM::DateTime t = ZEM::DateTime::from_text(sys::utf16_to_utf8(text).c_str());
        return sys::utf8_to_utf16(ZEM::DateTime::local(t.to_time_t()).display_text());
    } catch (const std::exception&) {
        return text;
    }
}
}  // namespace

HostId status_item_id(int n) { return kStatusItems.get() + static_cast<HostId>(n); }

int status_item_of(HostId id) {
    HostId base = kStatusItems.get();
    // Only base + 1 to base + 7 map to 1 to 7. The base itself and every identifier outside that
    // span give 0, a number that class_item and document_item answer with an empty, disabled
    // state.
    return id > base && id <= base + kStatusItemCount ? static_cast<int>(id - base) : 0;
}

ItemState class_item(int n) {
    // Numbers outside 1 to 7 get the default state: empty text, disabled.
    if (n < 1 || n > kStatusItemCount) return {};
    return {kClassTexts[n - 1], false};
}

ItemState document_item(const Doc& doc, int n) {
    const SignatureInfo& shown = doc.displayed_signature();
    switch (n) {
        // The first three items are enabled whatever their text, even when it is empty.
        case 1: return {std::u16string(doc.zrv_status_text().view()), true};
        case 2: return {std::u16string(doc.signature_status_text().view()), true};
        case 3: return {std::u16string(doc.modification_status_text().view()), true};
        case 4: return optional_item(shown.purpose, u"Purpose n/a");
        case 5: return optional_item(shown.signer, u"Signer n/a");
        case 6: return optional_item(shown.signedTime, u"Signed n/a");
        case 7: return optional_item(doc.displayed_history(), u"Signature History n/a", u"Signature History: ");
        default: return {};
    }
}

// A 45-character text becomes its first 40 characters plus "...", 43 in all. A text of exactly 40
// characters is returned unchanged.
std::u16string cut40(const std::u16string& text) { return text.size() > 40 ? text.substr(0, 40) + u"..." : text; }

StatusFields toolbar_fields(const ItemStates& items) {
    StatusFields f;
    const ItemState &status = items[0], &signature = items[1], &modification = items[2];
    // Image rule for the status field: 0 when disabled, 3 for "ZRV Document", and 2 for any other
    // text.
    f[0] = {status.text, status.enabled, !status.enabled ? 0 : status.text == u"ZRV Document" ? 3 : 2};
    f[1] = {modification.text, modification.enabled, !modification.enabled ? 0 : modification.text == u"Unmodified" ? 3 : 2};
    // The modification text picks both the wording of the signer field and its image: "Signed by"
    // with image 3, or "Previously signed by" with image 2.
    bool unmodified = modification.text == u"Unmodified";
    // An enabled signed-time item (index 5) means a signature is shown. The field joins signer
    // (index 4), purpose (index 3) and the local signed time, each cut to 40 characters, for
    // example "Signed by A, Review, on <local time>".
    if (items[5].enabled) {
        std::u16string t = unmodified ? u"Signed by " : u"Previously signed by ";
        t += cut40(items[4].text) + u", " + cut40(items[3].text) + u", on " + cut40(local_time(items[5].text));
        f[2] = {t, true, unmodified ? 3 : 2};
    } else {
        // Without a signed time, the field shows the signature status text, disabled. It gets
        // image 1 unless the text is "Unsigned" or the class default text, which get image 0.
        bool quiet = signature.text == u"Unsigned" || signature.text == u"Signature Info.";
        f[2] = {signature.text, false, quiet ? 0 : 1};
    }
    return f;
}

// ---- Content ----------------------------------------------------------------------

ToolbarContent::ToolbarContent(ui::HWND parent) {
    hwnd_ = ui::CreateWindowExW(0, u"Content", u"", kContentStyles, parent, 0,
                                [](ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
                                    // Returning nonzero tells the system the background is done,
                                    // so nothing is erased before painting.
                                    if (msg == ui::WM_ERASEBKGND) return 1;  // painted whole, never erased
                                    return ui::DefWindowProcW(h, msg, w, l);
                                });
}

ToolbarContent::~ToolbarContent() {
    if (ui::IsWindow(hwnd_)) ui::DestroyWindow(hwnd_);
}

void ToolbarContent::set_fields(const StatusFields& fields) {
    // An unchanged set of fields skips SetWindowTextW, so repeated idle passes cause no redraw.
    if (fields == fields_) return;
    fields_ = fields;
    // What the person sees: each field's text, greyed when disabled, with its image.
    std::u16string shown;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const StatusField& f = fields_[i];
        // For example: "ZRV Document {image 3} | Unmodified {image 3} | Unsigned {grey, image 0}".
        if (i) shown += u" | ";
        shown += f.text + u" {" + (f.enabled ? u"" : u"grey, ") + u"image " +
                 sys::utf8_to_utf16(std::to_string(f.image)) + u"}";
    }
    ui::SetWindowTextW(hwnd_, shown.c_str());
}

// ---- Tool bar -------------------------------------------------------------------------

// A rebar that refreshes its fields on each of the frame's idle passes.
ZRVToolBar::ZRVToolBar(ui::HWND frame)
    : ZEM::ToolBar(frame, kToolbarId, 0, 0, 25, 25, ui::REBARCLASSNAMEW, kToolbarStyles,
                   [this](ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
                       // Every message except the frame's idle notice goes to the rebar's own
                       // procedure. The idle notice refreshes the fields and is answered with 0.
                       if (msg != host_ids::kFrameIdle) return ui::RebarWindowProc(h, msg, w, l);
                       refresh();
                       return 0;
                   }) {}

ZRVToolBar::~ZRVToolBar() = default;

void ZRVToolBar::setup() {
    ui::HWND bar = handle();
    auto style = static_cast<DWORD>(ui::GetWindowLongPtrW(bar, ui::GWL_STYLE));
    // Keeps the other style bits, clears one bit, and adds the two clip flags so painting leaves
    // siblings and children alone.
    ui::SetWindowLongPtrW(bar, ui::GWL_STYLE, (style & ~DWORD{0x4}) | ui::WS_CLIPSIBLINGS | ui::WS_CLIPCHILDREN);
    ui::SetWindowTextW(bar, u"ZRV Toolbar");
    set_image_list(ui::ImageList_Create(kImageWidth, kImageWidth, ui::ILC_COLOR32 | ui::ILC_MASK, 4, kImageGrow));
    // The content window must exist before the band is filled in, because its handle becomes the
    // band's child.
    content_ = std::make_unique<ToolbarContent>(bar);
    ui::REBARBANDINFOW band{};
    band.cbSize = sizeof band;
    band.fMask = ui::RBBIM_TEXT | ui::RBBIM_CHILD | ui::RBBIM_CHILDSIZE | ui::RBBIM_IDEALSIZE | ui::RBBIM_HEADERSIZE;
    band.lpText = u"ZRV/21CFRPart11";
    band.hwndChild = content_->handle();
    band.cxMinChild = 0;
    // Band height is at least 18 pixels. With a font height of 16, 16 * 3 / 2 = 24, so the band is
    // 24 pixels high.
    band.cyMinChild = static_cast<ui::UINT>(std::max(18, kGuiFontHeight * 3 / 2));
    band.cx = 3000;
    band.cxIdeal = 1000;
    band.cxHeader = 0;
    // Index -1 appends the band after any existing ones.
    ui::SendMessageW(bar, ui::RB_INSERTBANDW, static_cast<ui::WPARAM>(-1), reinterpret_cast<ui::LPARAM>(&band));
    // The frame is asked to place the bar as a decoration only after its band is complete.
    ui::SendMessageW(ui::GetParent(bar), host_ids::kFrameInsertDecoration, reinterpret_cast<ui::WPARAM>(bar), 0);
}

namespace {
// The tool bar's own enabler: not reference counted, it lives on the stack
// of one refresh.
class ToolBarEnabler final : public IHXFCommandEnabler {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = com::implements<IHXFCommandEnabler>(riid) || riid == IUnknown::iid ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // Fixed counts: the object lives on refresh's stack, so Release must never free it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SetEnabled(DWORD state) override {
        enabled = state != 0;
        return S_OK;
    }
    HRESULT SetChecked(DWORD) override { return S_OK; }
    HRESULT SetText(IZEMString* t) override {
        // A null string leaves the text empty.
        text = t ? std::u16string(t->Chars()) : std::u16string();
        return S_OK;
    }
    bool enabled = false;
    std::u16string text;
};
}  // namespace

void ZRVToolBar::refresh() {
    IHXFApplication* app = Hxf::application();
    // With no host application, or before setup has made the content window, there is nothing to
    // update.
    if (!app || !content_) return;
    ItemStates items;
    for (int n = 1; n <= kStatusItemCount; ++n) {
        // A fresh enabler for each item means an item the host never touches reads as empty and
        // disabled, rather than keeping the previous item's values.
        ToolBarEnabler e;
        app->UpdateCommand(status_item_id(n), &e);
        items[static_cast<std::size_t>(n - 1)] = {e.text, e.enabled};
    }
    content_->set_fields(toolbar_fields(items));
}

}  // namespace ZRV
