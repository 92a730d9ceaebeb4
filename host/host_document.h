// The host document's COM face, the object extensions hold for a host
// document: its creation flags, path and title, message hooks, observers,
// registered streams and dirty state, property store, data sinks and the
// current action. Document (host/document.h) owns one and runs the
// operations; the face lives on while extensions hold it, and answers
// E_FAIL or empty once its document is closed. Beside it, the small objects
// the host hands to extensions with a document's messages, actions, data
// blocks and queries. User-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/com_text.h"
#include "interfaces/host.h"

namespace plotara {

class Host;
class Document;

// The face of one Document; clear() cuts it loose when the document closes.
class HostDocumentImpl final
    : public com::Object<IHXFDocument, IHXFPropertyStore, IObservable, IHXFDocumentDetails> {
public:
    HostDocumentImpl(Host& host, Document* doc) : host_(host), doc_(doc) {}
    ~HostDocumentImpl() override { clear(); }

    void clear();

    HRESULT GetTopLevelDocument(IHXFDocument** top) override;
    HRESULT GetExtensionDocument(HostId classId, REFIID riid, void** out) override;
    HRESULT GetCreationFlags(DWORD* flags) override;
    HRESULT GetFilePath(BSTR* path) override;
    HRESULT GetTitle(BSTR* title) override;
    HRESULT GetDocumentType(DWORD* type) override;
    HRESULT RegisterMessageHook(IMessageHook* hook) override;
    HRESULT UnregisterMessageHook(IMessageHook* hook) override;
    // The extensions hear when the document becomes modified or saved.
    HRESULT SetDirty(BOOL dirty) override;
    // Modified: the host's own state changed, or an extension's stream has
    // something to save.
    bool modified() const;
    HRESULT RegisterStream(const OLECHAR* name, DWORD kind, IPersistStream* stream) override;
    HRESULT GetStorage(IStorage** storage) override;
    HRESULT GetLockBytes(ILockBytes** bytes) override;

    HRESULT GetCurrentAction(IHXFAction** action) override;
    HRESULT GetBlockCount(DWORD* count) override;
    HRESULT GetChannelCount(DWORD* count) override;
    HRESULT RegisterDataSink(IOnlineDataSink* sink) override;
    HRESULT UnregisterDataSink(IOnlineDataSink* sink) override;
    // The sinks as they are now: a sink may leave while being told.
    std::vector<com::Ptr<IOnlineDataSink>> sinks() const { return sinks_; }
    void set_current_action(com::Ptr<IHXFAction> a) { currentAction_ = std::move(a); }
    const std::map<DWORD, DWORD>& properties() const { return properties_; }

    struct Stream {
        std::u16string name;
        DWORD kind;
        com::Ptr<IPersistStream> object;
    };
    // Settings streams first, then data streams, each in registration order;
    // a settings file holds the settings streams only.
    std::vector<const Stream*> streams_in_save_order(bool settingsOnly = false) const;
    void set_source(com::Ptr<IStorage> storage, com::Ptr<ILockBytes> bytes) {
        storage_ = std::move(storage);
        lockBytes_ = std::move(bytes);
    }
    HRESULT GetProperty(DWORD key, DWORD* value) override;
    HRESULT SetProperty(DWORD key, DWORD value) override;
    HRESULT GetBlockPosition(std::int64_t position, DWORD* block, DWORD* offset) override;
    HRESULT GetSamplingDescription(BSTR* text) override;
    HRESULT GetSaveMessage(BSTR* text) override;
    // An observer subscribed for an event, or registered for every event,
    // is told of each event once, in the order it first came.
    HRESULT Subscribe(IObserver* observer, HostId eventId) override;
    HRESULT Unsubscribe(IObserver* observer) override;
    // An extension document's observer, registered through its connection:
    // it hears every event of the document. E_FAIL once the document is closed.
    HRESULT register_observer(IObserver* observer);

    int notify(HostId eventId, std::uintptr_t argument, void* data);
    bool filter(IHXFMessage* message);

private:
    Host& host_;
    Document* doc_;
    bool dirty_ = false;
    std::map<DWORD, DWORD> properties_;
    std::vector<IMessageHook*> hooks_;
    std::vector<com::Ptr<IOnlineDataSink>> sinks_;
    com::Ptr<IHXFAction> currentAction_;
    struct Observer {
        IObserver* observer;  // one reference per entry
        HostId eventId;
        bool everyEvent;
    };
    std::vector<Observer> observers_;
    std::vector<Stream> streams_;
    com::Ptr<IStorage> storage_;
    com::Ptr<ILockBytes> lockBytes_;
};

// A host operation on its way through the message hooks.
class HostMessage final : public com::Object<IHXFMessage> {
public:
    HostMessage(HostId id, DWORD flags, DWORD targetType) : id_(id), flags_(flags), target_(targetType) {}
    HRESULT GetId(HostId* id) override {
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    HRESULT GetFlags(DWORD* flags) override {
        if (!flags) return E_POINTER;
        *flags = flags_;
        return S_OK;
    }
    HRESULT GetSender(void** sender) override {
        if (!sender) return E_POINTER;
        *sender = sender_;
        return S_OK;
    }
    HRESULT SetSender(void* sender) override {
        sender_ = sender;
        return S_OK;
    }
    HRESULT GetTargetType(DWORD* type) override {
        if (!type) return E_POINTER;
        *type = target_;
        return S_OK;
    }

private:
    HostId id_;
    DWORD flags_, target_;
    void* sender_ = nullptr;
};

// An action as the extensions see it: its type, name and detail text.
class HostAction final : public com::Object<IHXFAction> {
public:
    HostAction(HostId type, std::u16string name, std::u16string detail)
        : type_(type), name_(std::move(name)), detail_(std::move(detail)) {}
    HRESULT GetType(HostId* type) override {
        if (!type) return E_POINTER;
        *type = type_;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = make_bstr(name_);
        return S_OK;
    }
    HRESULT GetDetailText(BSTR* text) override {
        if (!text) return E_POINTER;
        *text = make_bstr(detail_);
        return S_OK;
    }

private:
    HostId type_;
    std::u16string name_, detail_;
};

// One block's data as it arrives: the samples of each channel.
class HostBlockData final : public com::Object<IHXFBlockData> {
public:
    explicit HostBlockData(std::size_t channels) : counts(channels, 0) {}
    HRESULT GetSampleCount(DWORD channel, DWORD* count) override {
        if (!count) return E_POINTER;
        if (channel >= counts.size()) return E_INVALIDARG;
        *count = counts[channel];
        return S_OK;
    }
    std::vector<std::uint32_t> counts;
};

// The argument of the document query event: counts how often it was asked.
class HostEventQueryArgument final : public com::Object<IHXFEventQuery> {
public:
    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Answer(DWORD* value) override {
        if (!value) return E_POINTER;
        ++asked;
        *value = 1;
        return S_FALSE;
    }
    int asked = 0;
};

}  // namespace plotara
