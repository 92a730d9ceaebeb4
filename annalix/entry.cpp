// The audit log's entry point: the document class (with its two menu
// commands) and the view class, and the XML parser library's start and
// stop with the library's load and unload.
#include <xercesc/util/PlatformUtils.hpp>

#include <vector>

#include "annalix/doc.h"
#include "annalix/resource.h"
#include "annalix/view.h"
#include "framework/entry_point.h"
#include "framework/exceptions.h"
#include "framework/hxf.h"

namespace {

// A command the document class adds to the host's menus.
class MenuCommand final : public com::Object<IHXFCommand> {
public:
    MenuCommand(HostId id, const char16_t* path) : id_(id), path_(path) {}
    HRESULT GetId(HostId* id) override {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    HRESULT GetMenuPath(BSTR* path) override {
        if (!path) return E_POINTER;
        *path = path_.bstr();
        return S_OK;
    }

private:
    HostId id_;
    ZEM::String path_;
};

constexpr DWORD kViewCommand = 4, kAddEntryCommand = 5;

// The document class as registered: it also sets up and runs its menu commands.
class RegisteredDocClass final : public Annalix::DocClass, public IHXFCommandProvider {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override { return DocClass::QueryInterface(riid, out); }
    ULONG AddRef() override { return DocClass::AddRef(); }
    ULONG Release() override { return DocClass::Release(); }

    HRESULT SetUpCommands() override {
        commands_.clear();
        commands_.push_back(com::make<MenuCommand>(host_id() + kViewCommand, u"WINDOW|&Audit Log View^VIEWS"));
        commands_.push_back(com::make<MenuCommand>(host_id() + kAddEntryCommand, u"Commands|&Add Log Item"));
        return S_OK;
    }
    HRESULT GetCommandCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<DWORD>(commands_.size());
        return S_OK;
    }
    HRESULT GetCommand(DWORD index, IHXFCommand** command) override {
        if (!command) return E_POINTER;
        *command = nullptr;
        if (index >= commands_.size()) return E_INVALIDARG;
        *command = commands_[index].get();
        (*command)->AddRef();
        return S_OK;
    }
    HRESULT RunCommand(HostId id, IHXFDocument* document) override {
        if (id != host_id() + kViewCommand && id != host_id() + kAddEntryCommand) return S_FALSE;
        Annalix::Doc* doc = Annalix::Doc::of(document);
        if (!doc) return S_FALSE;
        try {
            if (id == host_id() + kViewCommand) {
                Annalix::open_view(*doc);
            } else {
                void* main = nullptr;
                if (IHXFApplication* app = Hxf::application()) app->GetMainWindow(&main);
                Annalix::AddEntryDialog(static_cast<ui::HWND>(main), *doc);
            }
        } catch (const ZEM::XZEM&) {
            // Already in the boot log; the command simply did not complete.
        }
        return S_OK;
    }

protected:
    void* extra_interface(REFIID riid) override {
        if (com::implements<IHXFCommandProvider>(riid)) return static_cast<IHXFCommandProvider*>(this);
        return DocClass::extra_interface(riid);
    }

private:
    std::vector<com::Ptr<MenuCommand>> commands_;
};

struct Registered {
    com::Ptr<RegisteredDocClass> docClass;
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
    registered().docClass = com::make<RegisteredDocClass>();
    if (HRESULT hr = manager->RegisterClassObject(registered().docClass.get()); FAILED(hr)) return hr;
    registered().viewClass = com::make<Annalix::ViewClass>();
    return manager->RegisterClassObject(registered().viewClass.get());
}

}  // namespace

HXF_ENTRY_POINT(DllRegisterClassObjects, register_all);
