// The ZRV client's two entry points: the version gate and the footer
// decorator first; after every extension has loaded, the audit-log check,
// add-on disabling and the registration of the class objects.
#include <memory>

#include "framework/entry_point.h"
#include "framework/format.h"
#include "framework/hxf.h"
#include "interfaces/annalix.h"
#include "platform/ui/msgbox.h"
#include "zrv_client/addons.h"
#include "zrv_client/doc.h"
#include "zrv_client/file_classes.h"
#include "zrv_client/resource.h"
#include "zrv_client/sequencing.h"
#include "zrv_client/status.h"

namespace ZRV {
namespace {

constexpr DWORD kBuiltForMajor = 9;
constexpr DWORD kBuiltForMinor = 0;

// The footer of every printout: the printed document's ZRV status, its
// modification status and its signature line, as the status band shows them.
class ZRVFooterDecorator : public Hxf::HxfClassObjectBase<IHXFPrintoutDecorator> {
public:
    ZRVFooterDecorator()
        : HxfClassObjectBase(guids::GUID_ZRVFooterDecorator, &guids::CATID_PrintoutDecorator, ZEM::String(u"ZRVFooter")) {}

    HRESULT GetPlacement(std::int32_t* code) override {
        if (!code) return E_POINTER;
        *code = kPrintoutPlacementFooter;
        return S_OK;
    }

    // Pages are not drawn on yet: the footer is given as text only.
    HRESULT Draw(IHXFPrintout*, DWORD, ui::RECT*, void*, void*, std::int32_t) override { return S_OK; }

    HRESULT GetText(IHXFPrintout* printout, DWORD, DWORD format, IZEMString** text) override {
        if (!text) return E_POINTER;
        *text = nullptr;
        try {
            *text = ZEM::String(footer_text(document_of(printout).get(), format)).interface_ref();
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception&) {
            return E_FAIL;
        }
    }

    // The footer has no header.
    HRESULT GetHeaderText(IHXFPrintout*, DWORD, DWORD, IZEMString** text) override {
        if (!text) return E_POINTER;
        *text = nullptr;
        return S_FALSE;
    }

private:
    // The printed document, when the printout tells it.
    static com::Ptr<IHXFDocument> document_of(IHXFPrintout* printout) {
        com::Ptr<IHXFPrintoutEx> ex;
        com::Ptr<IHXFDocument> document;
        if (printout && SUCCEEDED(printout->QueryInterface(IHXFPrintoutEx::iid, ex.put_void())) && ex)
            ex->GetDocument(document.put());
        return document;
    }

    // The three texts: ZRV status, modification status and the signature
    // line (who signed, or the signature status). A document without a
    // ZRV::Doc has three empty texts.
    static StatusFields footer_fields(IHXFDocument* document) {
        const Doc* doc = document ? Doc::of(document) : nullptr;
        if (!doc) return {};
        ItemStates items;
        for (int n = 1; n <= kStatusItemCount; ++n) items[static_cast<std::size_t>(n - 1)] = document_item(*doc, n);
        return toolbar_fields(items);
    }

    static std::u16string footer_text(IHXFDocument* document, DWORD format) {
        StatusFields f = footer_fields(document);
        const std::u16string &a = f[0].text, &b = f[1].text, &c = f[2].text;
        const std::u16string gap = u"    ";
        if (format & kPrintoutTextWrapped) return a + gap + b + (c.size() < 51 ? gap : u"\n") + c + u"\n";
        if (format & kPrintoutTextHtml) {
            // The texts go in unescaped, exactly as the status band shows them.
            const std::u16string span = u"<span style='font-size:8.0pt'>";
            return u"<table border=0 cellpadding=0 width=100%><tr><td align=left width=45%>" + span + a +
                   u"</span></td><td align=center width=10%>" + span + b + u"</span></td><td align=right width=45%>" +
                   span + c + u"</span></td></tr></table>\n";
        }
        return a + gap + b + gap + c + u"\n";
    }
};

struct State {
    bool firstPhaseDone = false;
    std::unique_ptr<ZRVFooterDecorator> footer;
    com::Ptr<DocClass> docClass;
    com::Ptr<ZRVTarLockBytes> dataFiles;
    com::Ptr<ZRVTarLockBytesSettings> settingsFiles;
};
State& state() {
    static State s;
    return s;
}

ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

HRESULT first_phase(IHXFApplication* app) {
    if (!app) return E_POINTER;
    Hxf::set_application(app);
    if (!Hxf::extension_config(guids::GUID_ZRVExtension).enabled()) return E_FAIL;
    // A host that cannot tell its version is not one this was built for; one
    // without a mode word is in the ordinary mode.
    DWORD version = 0xFFFFFFFF, build = 0xFFFFFFFF, mode = 0;
    if (FAILED(app->GetVersion(&version, &build))) version = 0xFFFFFFFF;
    if (FAILED(app->GetModeWord(0, &mode))) mode = 0;
    DWORD major = version >> 16, minor = version & 0xFFFF;
    if (mode != host_ids::kModeAnyVersion && !(major == kBuiltForMajor && minor == kBuiltForMinor)) {
        ZEM::OFormatStringStream f(text(ids::kVersionRequired));
        f << kBuiltForMajor << kBuiltForMinor << major << minor;
        ui::MessageBoxExW(nullptr, f.str().c_str(), text(ids::kCaptionVersion).c_str(), ui::MB_ICONERROR, 0);
        return S_OK;
    }
    state().footer = std::make_unique<ZRVFooterDecorator>();
    state().firstPhaseDone = true;
    return S_OK;
}

HRESULT second_phase() {
    State& s = state();
    if (!s.firstPhaseDone) return E_FAIL;
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    if (!manager) return E_FAIL;
    {
        com::Ptr<IAnnalix> annalix;
        manager->GetClassObject(Hxf::host_id(guids::GUID_AnnalixDocClass), IAnnalix::iid, annalix.put_void());
        if (!annalix) {
            ui::MessageBoxExW(nullptr,
                              u"ZRV requires the Audit Log to be installed,\nit is part of a normal ZRV installation.",
                              text(ids::kCaptionVersion).c_str(), ui::MB_ICONEXCLAMATION, 0);
            return E_FAIL;
        }
    }
    disable_incompatible_addons();
    if (HRESULT hr = Hxf::register_class_objects(manager); FAILED(hr)) return hr;
    s.docClass = com::make<DocClass>();
    if (HRESULT hr = manager->RegisterClassObject(s.docClass.get()); FAILED(hr)) return hr;
    s.dataFiles = com::make<ZRVTarLockBytes>();
    if (HRESULT hr = manager->RegisterClassObject(s.dataFiles.get()); FAILED(hr)) return hr;
    s.settingsFiles = com::make<ZRVTarLockBytesSettings>();
    return manager->RegisterClassObject(s.settingsFiles.get());
}

}  // namespace
}  // namespace ZRV

HXF_ENTRY_POINT(DllRegisterClassObjects, ZRV::first_phase);
HXF_ENTRY_POINT(DllRegisterClassObjectsPostLoad, ZRV::second_phase);
