// The audit log's entry point, and the XML parser library's start and stop
// with the library's load and unload.
#include <xercesc/util/PlatformUtils.hpp>

#include "annalix/doc.h"
#include "framework/exceptions.h"
#include "framework/hxf.h"

namespace {

com::Ptr<Annalix::DocClass>& doc_class() {
    static com::Ptr<Annalix::DocClass> c;
    return c;
}

__attribute__((constructor)) void library_loaded() { xercesc::XMLPlatformUtils::Initialize(); }

__attribute__((destructor)) void library_unloading() {
    // Every tree and parser goes before the parser library stops.
    doc_class().reset();
    xercesc::XMLPlatformUtils::Terminate();
}

HRESULT register_all(IHXFApplication* app) {
    if (!app) return E_POINTER;
    Hxf::set_application(app);
    if (!Hxf::extension_config(guids::GUID_AnnalixExtension).enabled()) return E_FAIL;
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    if (!manager) return E_FAIL;
    Hxf::register_class_objects(manager);
    doc_class() = com::make<Annalix::DocClass>();
    return manager->RegisterClassObject(doc_class().get());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterClassObjects(IHXFApplication* app) {
    try {
        return register_all(app);
    } catch (const ZEM::XZEM& e) {
        return FAILED(e.hresult()) ? e.hresult() : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}
