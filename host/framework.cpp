#include "host/framework.h"

#include "host/com_text.h"
#include "host/document.h"

namespace plotara {

namespace {

// The objects of the host's own classes, made when an extension asks for one.
class DocClassConnectionImpl final : public com::Object<IHXFDocClassConnection> {
public:
    HRESULT GetHostDocumentCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
};

class DocConnectionImpl final : public com::Object<IHXFDocConnection> {
public:
    HRESULT OfferCommand(HostId) override { return S_FALSE; }
    HRESULT GetNextMessageHandler(IMessageHandler** next) override {
        if (!next) return E_POINTER;
        *next = nullptr;
        return E_FAIL;
    }
    HRESULT RegisterObserver(IObserver*) override { return S_OK; }
    HRESULT ObserverNotified(IUnknown*, HostId, std::uintptr_t, void*) override { return S_OK; }
};

// Host objects the framework asks for by host identifier.
class PlainHostObject final : public com::Object<IHXFCommand> {
public:
    HRESULT GetId(HostId* id) override {
        if (!id) return E_POINTER;
        *id = 0;
        return S_OK;
    }
    HRESULT GetMenuPath(BSTR* path) override {
        if (!path) return E_POINTER;
        *path = nullptr;
        return S_OK;
    }
};

class HostClassImpl final : public com::Object<IHXFHostClass> {
public:
    explicit HostClassImpl(HostId id) : id_(id) {}
    HRESULT CreateObject(IUnknown*, IUnknown*, IUnknown*, DWORD, IUnknown** out) override {
        if (!out) return E_POINTER;
        switch (id_) {
            case host_ids::kDocClassConnection: *out = static_cast<IHXFDocClassConnection*>(new DocClassConnectionImpl); break;
            case host_ids::kDocConnectionClass: *out = static_cast<IHXFDocConnection*>(new DocConnectionImpl); break;
            default: *out = static_cast<IHXFCommand*>(new PlainHostObject); break;
        }
        return S_OK;
    }

private:
    HostId id_;
};

}  // namespace

FrameworkImpl::FrameworkImpl(Host& host) : host_(host) {
    for (HostId id : {host_ids::kMessageWindowClass, host_ids::kViewClassFactory, host_ids::kDocConnectionClass,
                      host_ids::kDocClassConnection, host_ids::kCommandObjectClass, host_ids::kCommandTableClass})
        hostClasses_[id] = com::make<HostClassImpl>(id);
}

HRESULT FrameworkImpl::GetClassObject(HostId id, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (auto it = hostClasses_.find(id); it != hostClasses_.end()) return it->second->QueryInterface(riid, out);
    for (auto& e : entries_)
        if (e.type == id && !e.disabled) return e.object->QueryInterface(riid, out);
    return E_FAIL;
}

HRESULT FrameworkImpl::RegisterClassObject(IHXFClassObject* object) {
    if (!object) return E_POINTER;
    Host::ClassEntry e;
    e.object = com::Ptr<IHXFClassObject>(object);
    DWORD type = 0;
    const GUID* category = nullptr;
    com::Bstr name;
    if (FAILED(object->GetType(&type)) || FAILED(object->GetClassId(&category))) return E_FAIL;
    object->GetName(name.put());
    e.type = type;
    e.category = category ? *category : GUID_NULL;
    e.name = std::u16string(name.view());
    entries_.push_back(std::move(e));
    return S_OK;
}

HRESULT FrameworkImpl::GetCategoryCount(const GUID* category, DWORD* count) {
    if (!category || !count) return E_POINTER;
    *count = 0;
    for (auto& e : entries_)
        if (e.category == *category && !e.disabled) ++*count;
    return S_OK;
}

HRESULT FrameworkImpl::GetCategoryItem(const GUID* category, DWORD index, REFIID riid, void** out) {
    if (!category || !out) return E_POINTER;
    *out = nullptr;
    for (auto& e : entries_)
        if (e.category == *category && !e.disabled && index-- == 0) return e.object->QueryInterface(riid, out);
    return E_FAIL;
}

HRESULT FrameworkImpl::DisableClass(HostId id) {
    bool found = false;
    for (auto& e : entries_)
        if (e.type == id) e.disabled = found = true;
    return found ? S_OK : S_FALSE;
}

HRESULT FrameworkImpl::Deliver(IHXFMessage* message, std::uintptr_t) {
    if (!message) return E_POINTER;
    Document* doc = host_.active_document();
    if (!doc) return S_FALSE;
    return doc->filter(message) ? S_OK : S_FALSE;
}

HRESULT FrameworkImpl::GetValue(const OLECHAR* key, VARIANT* value) {
    if (!value) return E_POINTER;
    VariantInit(value);
    auto v = host_.settings().get(text_of(key));
    if (!v) return E_FAIL;
    value->vt = VT_BSTR;
    value->bstrVal = make_bstr(*v);
    return S_OK;
}

HRESULT FrameworkImpl::GetBool(const OLECHAR* key, BOOL* value) {
    if (!value) return E_POINTER;
    auto v = host_.settings().get(text_of(key));
    if (!v) return E_FAIL;
    *value = (*v == u"1" || *v == u"true") ? 1 : 0;
    return S_OK;
}

HRESULT FrameworkImpl::SetBool(const OLECHAR* key, BOOL value) {
    if (!key) return E_POINTER;
    host_.settings().set(key, value ? u"1" : u"0");
    return S_OK;
}

HRESULT FrameworkImpl::GetNumber(const GUID* guid, DWORD* number) {
    if (!guid || !number) return E_POINTER;
    auto [it, added] = numbers_.try_emplace(*guid, static_cast<DWORD>(numbers_.size() + 1));
    if (it->second > 0x7FFF) return E_FAIL;  // bit 31 of an identifier belongs to the host
    *number = it->second;
    return S_OK;
}

HRESULT FrameworkImpl::GetGuid(DWORD number, GUID* guid) {
    if (!guid) return E_POINTER;
    auto g = guid_of(number);
    if (!g) return E_FAIL;
    *guid = *g;
    return S_OK;
}

std::optional<GUID> FrameworkImpl::guid_of(DWORD number) const {
    for (const auto& [g, n] : numbers_)
        if (n == number) return g;
    return std::nullopt;
}

}  // namespace plotara
