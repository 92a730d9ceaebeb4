// The audit log's entry point: the document class and the view class, and
// the XML parser library's start and stop with the library's load and unload.
#include <xercesc/util/PlatformUtils.hpp>

#include <vector>

#include "annalix/doc.h"
#include "annalix/resource.h"
#include "annalix/view.h"
#include "framework/entry_point.h"
#include "framework/exceptions.h"
#include "framework/hxf.h"

namespace {

struct Registered {
    com::Ptr<Annalix::DocClass> docClass;
    com::Ptr<Annalix::ViewClass> viewClass;
};
Registered& registered() {
    static Registered r;
    return r;
}

__attribute__((constructor)) void library_loaded() { xercesc::XMLPlatformUtils::Initialize(); }

__attribute__((destructor)) void library_unloading() {
    // Every tree and parser goes before the parser library stops.
    registered() = {};
    xercesc::XMLPlatformUtils::Terminate();
}

HRESULT register_all(IHXFApplication* app) {
    if (!app) return E_POINTER;
    Hxf::set_application(app);
    if (!Hxf::extension_config(guids::GUID_AnnalixExtension).enabled()) return E_FAIL;
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    if (!manager) return E_FAIL;
    if (HRESULT hr = Hxf::register_class_objects(manager); FAILED(hr)) return hr;
    registered().docClass = com::make<Annalix::DocClass>();
    if (HRESULT hr = manager->RegisterClassObject(registered().docClass.get()); FAILED(hr)) return hr;
    registered().viewClass = com::make<Annalix::ViewClass>();
    return manager->RegisterClassObject(registered().viewClass.get());
}

}  // namespace

HXF_ENTRY_POINT(DllRegisterClassObjects, register_all);
