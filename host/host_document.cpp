/*
 * Implements the COM face that a Document hands to its extensions. While doc_ is set, queries read
 * from the owning Document; once clear() drops it they answer E_FAIL, zero or null. Message hooks
 * and observers are raw pointers holding one AddRef per entry, released by unregistering or by
 * clear(), while sinks, streams, storage and the current action are held through com::Ptr.
 * SetDirty feeds notify, filter passes a message through the hooks, and the registered streams
 * reach saving and opening through streams_in_save_order.
 */
#include "host/host_document.h"

#include <algorithm>
#include <filesystem>

#include "host/host.h"
#include "platform/sys/codepage.h"

namespace plotara {

namespace fs = std::filesystem;
using sys::utf16_to_utf8;

// Drops every held reference and nulls doc_, so later calls take their no-document branches; the
// destructor calls it again, which then finds empty containers.
void HostDocumentImpl::clear() {
    for (auto& h : hooks_) h->Release();
    hooks_.clear();
    sinks_.clear();
    currentAction_.reset();
    // Each entry owns one reference, so an observer both subscribed and registered is released
    // once per entry.
    for (auto& o : observers_) o.observer->Release();
    observers_.clear();
    streams_.clear();
    storage_.reset();
    lockBytes_.reset();
    doc_ = nullptr;
}

HRESULT HostDocumentImpl::GetTopLevelDocument(IHXFDocument** top) {
    if (!top) return E_POINTER;
    *top = this;
    // The caller gets its own reference: this face is its own top-level document.
    AddRef();
    return S_OK;
}

HRESULT HostDocumentImpl::GetExtensionDocument(HostId classId, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!doc_) return E_FAIL;
    // The first extension whose class matches answers, and its QueryInterface result is returned
    // unchanged.
    for (const auto& e : doc_->extensions())
        if (e.classId == classId) return e.document->QueryInterface(riid, out);
    return E_FAIL;
}

HRESULT HostDocumentImpl::GetCreationFlags(DWORD* flags) {
    if (!flags) return E_POINTER;
    *flags = doc_ ? doc_->creation_flags() : 0;
    return S_OK;
}

HRESULT HostDocumentImpl::GetFilePath(BSTR* path) {
    if (!path) return E_POINTER;
    *path = doc_ && !doc_->path().empty() ? make_bstr(doc_->path()) : nullptr;
    return S_OK;
}

HRESULT HostDocumentImpl::GetTitle(BSTR* title) {
    if (!title) return E_POINTER;
    std::u16string t = u"Untitled";
    // Only the file name part is kept: "/data/run1.zrv" gives "run1.zrv".
    if (doc_ && !doc_->path().empty()) t = fs::path(utf16_to_utf8(doc_->path())).filename().u16string();
    *title = make_bstr(t);
    return S_OK;
}

HRESULT HostDocumentImpl::GetDocumentType(DWORD* type) {
    if (!type) return E_POINTER;
    *type = host_.host_id(guids::GUID_HostDataDocumentClass);
    return S_OK;
}

HRESULT HostDocumentImpl::RegisterMessageHook(IMessageHook* hook) {
    if (!hook) return E_POINTER;
    hook->AddRef();
    hooks_.push_back(hook);
    return S_OK;
}

HRESULT HostDocumentImpl::UnregisterMessageHook(IMessageHook* hook) {
    // Only the first matching entry goes, so a hook registered twice needs two calls to be
    // released fully.
    auto it = std::find(hooks_.begin(), hooks_.end(), hook);
    if (it == hooks_.end()) return E_FAIL;
    hooks_.erase(it);
    hook->Release();
    return S_OK;
}

HRESULT HostDocumentImpl::SetDirty(BOOL dirty) {
    bool was = dirty_;
    dirty_ = dirty != 0;
    // Observers hear only a change, with argument 1 for modified and 0 for clean; setting dirty
    // twice tells them once.
    if (dirty_ != was) notify(host_ids::kEventDocumentModified, dirty_ ? 1 : 0, nullptr);
    return S_OK;
}

bool HostDocumentImpl::modified() const {
    if (dirty_) return true;
    for (const Stream& s : streams_)
        if (s.object->IsDirty() == S_OK) return true;
    return false;
}

HRESULT HostDocumentImpl::RegisterStream(const OLECHAR* name, DWORD kind, IPersistStream* stream) {
    // Kind 0 is a settings stream and kind 1 a data stream, the only two that
    // streams_in_save_order knows.
    if (!name || !stream || kind > 1) return E_INVALIDARG;
    // Compound-file element names hold at most 31 characters.
    if (std::char_traits<char16_t>::length(name) > 31) return STG_E_INVALIDNAME;
    streams_.push_back({name, kind, com::Ptr<IPersistStream>(stream)});
    return S_OK;
}

HRESULT HostDocumentImpl::GetStorage(IStorage** storage) {
    if (!storage) return E_POINTER;
    *storage = storage_.get();
    if (*storage) (*storage)->AddRef();
    // Null, and so E_FAIL, until set_source supplies a storage, which only opened documents have.
    return *storage ? S_OK : E_FAIL;
}

HRESULT HostDocumentImpl::GetLockBytes(ILockBytes** bytes) {
    if (!bytes) return E_POINTER;
    *bytes = lockBytes_.get();
    if (*bytes) (*bytes)->AddRef();
    return *bytes ? S_OK : E_FAIL;
}

HRESULT HostDocumentImpl::GetCurrentAction(IHXFAction** action) {
    if (!action) return E_POINTER;
    *action = currentAction_.get();
    if (!*action) return E_FAIL;
    (*action)->AddRef();
    return S_OK;
}

HRESULT HostDocumentImpl::GetBlockCount(DWORD* count) {
    if (!count) return E_POINTER;
    if (!doc_) return E_FAIL;
    *count = static_cast<DWORD>(doc_->data().blocks.size());
    return S_OK;
}

HRESULT HostDocumentImpl::GetChannelCount(DWORD* count) {
    if (!count) return E_POINTER;
    if (!doc_) return E_FAIL;
    *count = static_cast<DWORD>(doc_->data().channels.size());
    return S_OK;
}

HRESULT HostDocumentImpl::RegisterDataSink(IOnlineDataSink* sink) {
    if (!sink) return E_POINTER;
    // The same sink may be added twice; each unregister removes one entry.
    sinks_.emplace_back(sink);
    return S_OK;
}

HRESULT HostDocumentImpl::UnregisterDataSink(IOnlineDataSink* sink) {
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& p) { return p.get() == sink; });
    if (it == sinks_.end()) return E_FAIL;
    sinks_.erase(it);
    return S_OK;
}

std::vector<const HostDocumentImpl::Stream*> HostDocumentImpl::streams_in_save_order(bool settingsOnly) const {
    std::vector<const Stream*> r;
    for (DWORD kind : {0u, 1u}) {
        // Data streams A, C and settings stream B, registered A, B, C, come out as B, A, C, or
        // only B for a settings file.
        if (kind == 1 && settingsOnly) break;
        for (const Stream& s : streams_)
            if (s.kind == kind) r.push_back(&s);
    }
    return r;
}

HRESULT HostDocumentImpl::GetProperty(DWORD key, DWORD* value) {
    if (!value) return E_POINTER;
    auto it = properties_.find(key);
    // A missing key leaves *value untouched and returns S_FALSE, which SUCCEEDED also accepts, so
    // callers must test for S_OK.
    if (it == properties_.end()) return S_FALSE;
    *value = it->second;
    return S_OK;
}

HRESULT HostDocumentImpl::SetProperty(DWORD key, DWORD value) {
    properties_[key] = value;
    return S_OK;
}

HRESULT HostDocumentImpl::GetBlockPosition(std::int64_t position, DWORD* block, DWORD* offset) {
    if (!block || !offset) return E_POINTER;
    return doc_ && doc_->block_position(position, *block, *offset) ? S_OK : E_FAIL;
}

HRESULT HostDocumentImpl::GetSamplingDescription(BSTR* text) {
    if (!text) return E_POINTER;
    *text = doc_ ? make_bstr(doc_->sampling_description()) : nullptr;
    return S_OK;
}

HRESULT HostDocumentImpl::GetSaveMessage(BSTR* text) {
    if (!text) return E_POINTER;
    *text = doc_ && !doc_->save_message().empty() ? make_bstr(doc_->save_message()) : nullptr;
    return S_OK;
}

HRESULT HostDocumentImpl::Subscribe(IObserver* observer, HostId eventId) {
    if (!observer) return E_POINTER;
    // Told once anyway: a second entry would only repeat the telling.
    for (const Observer& o : observers_)
        if (o.observer == observer && (o.everyEvent || o.eventId == eventId)) return S_OK;
    observer->AddRef();
    observers_.push_back({observer, eventId, false});
    return S_OK;
}

HRESULT HostDocumentImpl::register_observer(IObserver* observer) {
    if (!observer) return E_POINTER;
    if (!doc_) return E_FAIL;
    for (const Observer& o : observers_)
        if (o.observer == observer && o.everyEvent) return S_OK;
    observer->AddRef();
    // eventId is unused here, since everyEvent matches every event.
    observers_.push_back({observer, 0, true});
    return S_OK;
}

HRESULT HostDocumentImpl::Unsubscribe(IObserver* observer) {
    // Every entry for the observer goes, subscribed or every-event, each releasing its reference;
    // an unknown observer still gets S_OK.
    for (auto it = observers_.begin(); it != observers_.end();) {
        if (it->observer == observer) {
            it->observer->Release();
            it = observers_.erase(it);
        } else {
            ++it;
        }
    }
    return S_OK;
}

int HostDocumentImpl::notify(HostId eventId, std::uintptr_t argument, void* data) {
    // Observers may subscribe or leave while being told. One that is both
    // registered and subscribed hears the event once.
    std::vector<com::Ptr<IObserver>> told;
    // References are taken before anyone is told, so an observer that leaves during Notify stays
    // alive and the loop never walks observers_ as it changes; one subscribing meanwhile first
    // hears the next event.
    for (const Observer& o : observers_) {
        if (!o.everyEvent && o.eventId != eventId) continue;
        if (std::none_of(told.begin(), told.end(), [&](const auto& t) { return t.get() == o.observer; }))
            told.emplace_back(o.observer);
    }
    for (auto& o : told) o->Notify(static_cast<IHXFDocument*>(this), eventId, argument, data);
    return static_cast<int>(told.size());
}

bool HostDocumentImpl::filter(IHXFMessage* message) {
    std::vector<com::Ptr<IMessageHook>> hooks;
    // Held by reference in a copy, so a hook that unregisters itself while filtering is neither
    // freed nor skipped over.
    for (IMessageHook* h : hooks_) hooks.emplace_back(h);
    for (auto& h : hooks)
        if (h->FilterMessage(message) != S_OK) return false;
    return true;
}

}  // namespace plotara
