// Stands in for the audit-log extension in tests: registers a class object
// under the audit-log document class that answers IAnnalix and appends every
// event text it receives to the file named by $ZRV_TEST_EVENTS, followed by
// a line "-- sender N".
#include <cstdlib>
#include <fstream>

#include "framework/entry_point.h"
#include "framework/hxf.h"
#include "interfaces/annalix.h"
#include "platform/sys/codepage.h"

namespace {

class AnnalixDouble final : public com::Object<IHXFClassObject, IAnnalix> {
public:
    // Reports the host id of the audit-log document class, the class under which the host looks
    // this object up.
    HRESULT GetType(DWORD* type) override {
        *type = Hxf::host_id(guids::GUID_AnnalixDocClass);
        return S_OK;
    }
    HRESULT GetClassId(const GUID** id) override {
        *id = &kCategory;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        *name = SysAllocString(u"Audit Log (test double)");
        return S_OK;
    }
    // A null id or any other GUID gives S_FALSE.
    HRESULT IsSameClass(const GUID* id) override { return id && *id == kCategory ? S_OK : S_FALSE; }

    // With ZRV_TEST_EVENTS unset the event is dropped but still reported as S_OK. The file is
    // opened in append mode for each event, so the events of a whole run accumulate.
    HRESULT AddEvent(IHXFDocument*, IZEMString* text, DWORD sender) override {
        if (const char* file = std::getenv("ZRV_TEST_EVENTS")) {
            std::ofstream out(file, std::ios::app);
            out << sys::utf16_to_utf8(text ? text->Chars() : u"") << "\n-- sender " << sender << "\n";
        }
        return S_OK;
    }
    HRESULT Reserved() override { return E_NOTIMPL; }
    // Every document is reported as active, so events are always offered to this object.
    HRESULT IsActive(IHXFDocument*, DWORD* active) override {
        *active = 1;
        return S_OK;
    }
    // These lookups fail for every document.
    HRESULT GetLastSignatureText(IHXFDocument*, IZEMString**) override { return E_FAIL; }
    HRESULT PopPendingEvent(IHXFDocument*, IZEMString**, DWORD*, IZEMString**) override { return E_FAIL; }
    HRESULT GetFileChecksum(IHXFDocument*, IZEMString*, IZEMString**) override { return E_FAIL; }

private:
    static constexpr GUID kCategory = make_guid("6B1D2E4F-0A3C-4F5E-8D7B-9C1A2B3D4E5F");
};

// Keeps the object alive after registration for the rest of the process.
com::Ptr<AnnalixDouble> g_double;

HRESULT register_double(IHXFApplication* app) {
    // Must come before class_object_manager, which reads the application set here.
    Hxf::set_application(app);
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    if (!manager) return E_FAIL;
    g_double = com::make<AnnalixDouble>();
    // The cast picks the IHXFClassObject base, since the class derives from two interfaces.
    return manager->RegisterClassObject(static_cast<IHXFClassObject*>(g_double.get()));
}

}  // namespace

HXF_ENTRY_POINT(DllRegisterClassObjects, register_double);
