// The host framework's services (Hxf) in one class object, the one extensions
// find under CLSID_HxfFramework: the class-object manager with the GUID
// registry and the host's own classes, the message service and the program
// settings. Everything here runs on the host's user-interface thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "interfaces/host.h"
#include "interfaces/izemstring.h"

namespace plotara {

// A command enabler that remembers what it was told.
class Enabler final : public com::Object<IHXFCommandEnabler> {
public:
    HRESULT SetEnabled(DWORD state) override {
        state_ = state;
        return S_OK;
    }
    HRESULT SetChecked(DWORD) override { return S_OK; }
    HRESULT SetText(IZEMString* text) override {
        text_ = text ? std::u16string(text->Chars()) : std::u16string();
        return S_OK;
    }
    std::optional<DWORD> state_;
    std::u16string text_;
};

// The host framework's class object: hands out the services.
class FrameworkImpl final
    : public com::Object<IHXFClassObjectManager, IHXFMessageService, IHXFSettings, IHXFGuidRegistry, IHXFGuidLookup> {
public:
    explicit FrameworkImpl(Host& host);

    // IHXFClassObjectManager
    HRESULT GetClassObject(HostId id, REFIID riid, void** out) override;
    HRESULT RegisterClassObject(IHXFClassObject* object) override;
    HRESULT GetCategoryCount(const GUID* category, DWORD* count) override;
    HRESULT GetCategoryItem(const GUID* category, DWORD index, REFIID riid, void** out) override;
    HRESULT DisableClass(HostId id) override;

    // IHXFMessageService: a message for the active document passes its hooks.
    HRESULT Deliver(IHXFMessage* message, std::uintptr_t) override;

    // IHXFSettings
    HRESULT GetValue(const OLECHAR* key, VARIANT* value) override;
    HRESULT GetBool(const OLECHAR* key, BOOL* value) override;
    HRESULT SetBool(const OLECHAR* key, BOOL value) override;

    // IHXFGuidRegistry: numbers from 1 in order of first sight.
    HRESULT GetNumber(const GUID* guid, DWORD* number) override;

    // IHXFGuidLookup
    HRESULT GetGuid(DWORD number, GUID* guid) override;

    std::vector<Host::ClassEntry> entries_;

    // The GUID the registry numbered `number`, if any.
    std::optional<GUID> guid_of(DWORD number) const;

private:
    Host& host_;
    std::map<HostId, com::Ptr<IHXFHostClass>> hostClasses_;
    std::map<GUID, DWORD> numbers_;
};

// The framework object behind the host's class-object manager pointer.
inline FrameworkImpl* framework_of(const com::Ptr<IUnknown>& p) {
    return static_cast<FrameworkImpl*>(static_cast<IHXFClassObjectManager*>(p.get()));
}

}  // namespace plotara
