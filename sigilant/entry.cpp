// The signature extension's entry point: its document class (with the
// key-management command), the signing provider and the verification provider.
#include "framework/entry_point.h"
#include "framework/hxf.h"
#include "sigilant/doc.h"
#include "sigilant/signature.h"
#include "sigilant/signature_verify.h"

namespace {

// Holds the three registered class objects so that they stay alive while the library is loaded.
struct Registered {
    com::Ptr<Sigilant::DocClass> docClass;
    com::Ptr<Sigilant::Signature> signature;
    com::Ptr<Sigilant::SignatureVerify> verify;
};
Registered& registered() {
    static Registered r;
    return r;
}

// Assigning an empty set releases all three references when the library unloads.
__attribute__((destructor)) void library_unloading() { registered() = {}; }

HRESULT register_all(IHXFApplication* app) {
    // The application is recorded first, before the extension's configuration is consulted.
    if (!app) return E_POINTER;
    Hxf::set_application(app);
    // A disabled extension registers nothing and reports E_FAIL.
    if (!Hxf::extension_config(Sigilant::kSigilantExtensionGuid).enabled()) return E_FAIL;
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    if (!manager) return E_FAIL;
    // Registration stops at the first failure; objects already made stay held in registered().
    if (HRESULT hr = Hxf::register_class_objects(manager); FAILED(hr)) return hr;
    registered().docClass = com::make<Sigilant::DocClass>();
    if (HRESULT hr = manager->RegisterClassObject(registered().docClass.get()); FAILED(hr)) return hr;
    registered().signature = com::make<Sigilant::Signature>();
    if (HRESULT hr = manager->RegisterClassObject(registered().signature.get()); FAILED(hr)) return hr;
    registered().verify = com::make<Sigilant::SignatureVerify>();
    if (HRESULT hr = manager->RegisterClassObject(registered().verify.get()); FAILED(hr)) return hr;
    return S_OK;
}

}  // namespace

HXF_ENTRY_POINT(DllRegisterClassObjects, register_all);
