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
#include "zrv_client/footer.h"
#include "zrv_client/resource.h"
#include "zrv_client/sequencing.h"
#include "zrv_client/status.h"

namespace ZRV {
namespace {

// Runs in two phases that share one static State. The first phase records the host application and
// stops if the extension is disabled. It then checks the host version: unless the host reports the
// any-version mode, major and minor must equal the built-for pair, or a message is shown and
// nothing is set up. Only a completed first phase creates the footer decorator and sets the flag
// the second phase requires. The second phase checks for the audit-log class object, disables
// add-ons, and registers the framework's class objects and the three objects kept in State.
constexpr DWORD kBuiltForMajor = 9;
constexpr DWORD kBuiltForMinor = 0;

// Held by a function-local static so that the decorator and the registered class objects live as
// long as the module, and firstPhaseDone links the two entry points.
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
    // The version word packs major into its high 16 bits and minor into its low 16. For example,
    // 0x00090000 gives 9.0, which passes, while the failure default 0xFFFFFFFF gives 65535.65535,
    // which never matches.
    DWORD major = version >> 16, minor = version & 0xFFFF;
    if (mode != host_ids::kModeAnyVersion && !(major == kBuiltForMajor && minor == kBuiltForMinor)) {
        ZEM::OFormatStringStream f(text(ids::kVersionRequired));
        f << kBuiltForMajor << kBuiltForMinor << major << minor;
        ui::MessageBoxExW(nullptr, f.str().c_str(), text(ids::kCaptionVersion).c_str(), ui::MB_ICONERROR, 0);
        // Returning S_OK keeps loading going, but firstPhaseDone stays false, so second_phase
        // later returns E_FAIL and registers nothing.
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
    // Each failed registration returns at once; objects already made stay in State.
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
