#include "annalix/doc.h"

#include <new>
#include <stdexcept>

#include "annalix/errors.h"
#include "annalix/resource.h"
#include "framework/exceptions.h"
#include "platform/ui/msgbox.h"

namespace Annalix {

namespace {
const Hxf::HostIdOf kOwnClass(guids::GUID_AnnalixDocClass);
const Hxf::HostIdOf kSettingsLogSender(guids::GUID_SettingsLogSender);

ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

}  // namespace

DWORD own_sender() { return kOwnClass.get(); }
DWORD settings_log_sender() { return kSettingsLogSender.get(); }

// The two stream objects the document hands to the host. They outlive the
// document if the host keeps them; then they do nothing.
template <bool Settings>
class PersistStream : public com::Object<IPersistStream> {
public:
    explicit PersistStream(Doc* owner) : owner_(owner) {}
    void forget_owner() { owner_ = nullptr; }

    HRESULT GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = guids::GUID_AnnalixDocClass;
        return S_OK;
    }
    HRESULT IsDirty() override {
        if (!owner_) return S_FALSE;
        return (Settings ? owner_->settings_modified() : owner_->data_modified()) ? S_OK : S_FALSE;
    }
    HRESULT Load(IStream* stream) override {
        return run(stream, [&] { Settings ? owner_->load_settings(stream) : owner_->load_data(stream); });
    }
    HRESULT Save(IStream* stream, BOOL) override {
        return run(stream, [&] { Settings ? owner_->save_settings(stream) : owner_->save_data(stream); });
    }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

private:
    template <class F>
    HRESULT run(IStream* stream, F&& f) {
        if (!stream) return E_POINTER;
        if (!owner_) return E_FAIL;
        try {
            f();
            return S_OK;
        } catch (const ZEM::XZEM& e) {
            return FAILED(e.hresult()) ? e.hresult() : E_FAIL;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception&) {
            return E_FAIL;
        }
    }
    Doc* owner_;
};

class PersistStreamSettings final : public PersistStream<true> {
    using PersistStream::PersistStream;
};
class PersistStreamData final : public PersistStream<false> {
    using PersistStream::PersistStream;
};

// ---- Doc ----

Hxf::EventTable& Doc::event_table() {
    static Hxf::EventEntry entries[] = {
        Hxf::on_event<Doc, &Doc::on_ready>(host_ids::kEventDocumentReady),
        Hxf::end_of_table(),
    };
    static Hxf::EventTable table(entries);
    return table;
}

Doc::Doc(Hxf::HxfDocumentClassBase* owner, IHXFDocument* hostDocument, DWORD creationFlags)
    : HxfDocument(owner, hostDocument), creationFlags_(creationFlags) {
    name_ = ZEM::String(u"Annalix Document");
    settingsStream_ = com::make<PersistStreamSettings>(this);
    dataStream_ = com::make<PersistStreamData>(this);
    active_ = true;
    if (!hostDocument) return;
    // A document read from a file gets its streams back: the host loads what it holds of them.
    com::Ptr<IStorage> storage;
    if (SUCCEEDED(hostDocument->GetStorage(storage.put())) && storage) {
        hostDocument->RegisterStream(kSettingsStreamName, 0, settingsStream_.get());
        hostDocument->RegisterStream(kDataStreamName, 1, dataStream_.get());
        settingsRegistered_ = dataRegistered_ = true;
    }
    subscribe(com::Ptr<IHXFDocument>(hostDocument).query<IObservable>().get());
}

Doc::~Doc() {
    settingsStream_->forget_owner();
    dataStream_->forget_owner();
    logs_.reset();
    pending_.clear();
}

void Doc::on_detach() { pending_.clear(); }

void* Doc::extra_interface(REFIID riid) {
    if (com::implements<IAnnalixExport>(riid)) return static_cast<IAnnalixExport*>(this);
    if (com::implements<IHXFSaveParticipant>(riid)) return static_cast<IHXFSaveParticipant*>(this);
    return HxfDocument::extra_interface(riid);
}

Doc* Doc::of(IHXFDocument* hostDocument) {
    if (!hostDocument) return nullptr;
    com::Ptr<IHXFDocument> top;
    if (FAILED(hostDocument->GetTopLevelDocument(top.put())) || !top) top = com::Ptr<IHXFDocument>(hostDocument);
    com::Ptr<ICustomDocument> doc;
    if (FAILED(top->GetExtensionDocument(own_sender(), ICustomDocument::iid, doc.put_void())) || !doc)
        return nullptr;
    return dynamic_cast<Doc*>(doc.get());
}

EventLog2& Doc::ensure_logs() {
    if (!logs_) logs_ = std::make_unique<EventLog2>(this);
    return *logs_;
}

void Doc::EnsureStored() {
    IHXFDocument* host = host_document();
    if (!host) return;
    if (!settingsRegistered_) {
        host->RegisterStream(kSettingsStreamName, 0, settingsStream_.get());
        settingsRegistered_ = true;
        settingsModified_ = true;
    }
    if (!dataRegistered_) {
        host->RegisterStream(kDataStreamName, 1, dataStream_.get());
        dataRegistered_ = true;
        dataModified_ = true;
    }
}

void Doc::record_event(const ZEM::String& eventText, DWORD sender) {
    if ((!holdBack_ || sender != 0) && logs_ && logs_->tree() && logs_->current_session()) {
        logs_->AddEventNow(eventText, sender);
        if (sender == settings_log_sender()) logs_->settings_log().AddEventNow(eventText, sender);
        return;
    }
    pending_.push(host_document(), {eventText, sender, time_now()});
}

void Doc::replay(PendingEventQueue& queue) {
    if (!logs_ || !logs_->current_session()) return;
    PendingEventQueue::Item item;
    while (queue.pop(host_document(), item)) {
        logs_->AddEvent(item.text, item.time, item.sender);
        if (item.sender == settings_log_sender()) logs_->settings_log().AddEventNow(item.text, item.sender);
    }
}

ZEM::String Doc::session_name() const {
    com::Bstr path;
    if (host_document()) host_document()->GetFilePath(path.put());
    std::u16string_view p = com::bstr_view(path.get());
    // The file's own name: what follows the last path separator.
    auto cut = p.find_last_of(u"/\\");
    ZEM::String file(cut == p.npos ? p : p.substr(cut + 1));
    ZEM::String opened = ZEM::String(u"Open File Session (") + file + std::u16string_view(u")");
    if (creationFlags_ & host_ids::kCreateImported) return opened;
    if (creationFlags_ & host_ids::kCreateFromSettingsFile) return ZEM::String(u"New File Session");
    if (creationFlags_ & host_ids::kCreateRecovered) return ZEM::String(u"Restored File Session");
    if (creationFlags_ & host_ids::kCreateNew) return ZEM::String(u"New File Session");
    return opened;
}

void Doc::on_ready(IUnknown*, std::uintptr_t, void*) {
    try {
        ensure_logs().StartSession(session_name());
        holdBack_ = false;
        if (auto* cls = dynamic_cast<DocClass*>(owner())) replay(cls->pending());
        replay(pending_);
    } catch (const ZEM::XZEM&) {
        // Already in the boot log; the document goes on without this session.
    } catch (const std::bad_alloc&) {
        AnnalixMemoryError();
    }
}

HRESULT Doc::BeforeSave(const OLECHAR*, DWORD, DWORD, IUnknown*) {
    EnsureStored();
    holdBack_ = true;
    return S_OK;
}

HRESULT Doc::AfterSave(HRESULT) {
    replay(pending_);
    holdBack_ = false;
    return S_OK;
}

// ---- Storage ----

template <class F>
void Doc::guarded_load(F&& load) {
    holdBack_ = true;
    ZEM::String why;
    try {
        load();
        return;
    } catch (const AnnalixMemoryError& e) {
        why = e.description();
    } catch (const ZEM::XZEM&) {
        why = text(ids::kInvalidAuditLog);
    } catch (const std::bad_alloc&) {
        why = AnnalixMemoryError().description();
    } catch (const std::exception&) {
        // Damaged compressed data or records: the stored log is unusable as well.
        why = text(ids::kInvalidAuditLog);
    }
    // Nothing half-read is kept; the host will not open the document.
    logs_.reset();
    ui::MessageBoxW(nullptr, why.c_str(), text(ids::kCaptionAuditLog).c_str(),
                    ui::MB_ICONEXCLAMATION | ui::MB_TASKMODAL);
    throw ZEM::XZEM(why, ZEM::ZEM_E_GENERAL);
}

namespace {
// Reads the records that follow the reader's position in the stream.
std::u16string records_after(ZEM::BinIStream& in, IStream* stream) {
    std::int64_t at = in.position();
    LARGE_INTEGER to = at;
    if (at < 0 || FAILED(stream->Seek(to, STREAM_SEEK_SET, nullptr)))
        throw ZEM::XZEM(ZEM::String(u"Unable to seek on data stream"), ZEM::ZEM_E_GENERAL);
    return read_records(stream);
}
}  // namespace

void Doc::load_settings(IStream* stream) {
    guarded_load([&] {
        StorageBinIStreamLite in(stream);
        settingsModified_ = false;
        std::uint32_t version = in.read_u32();
        storedVersion_ = in.good() ? version : 0;
        logs_ = std::make_unique<EventLog2>(this);
        if (storedVersion_ == kLegacyVersion) {
            logs_->settings_log().LoadCompressedXml(in);
            logs_->CopyFrom(logs_->settings_log());
        } else if (storedVersion_ == kStoredVersion) {
            logs_->ReplaceWithText(records_after(in, stream));
        }
    });
}

void Doc::load_data(IStream* stream) {
    guarded_load([&] {
        StorageBinIStreamLite in(stream);
        dataModified_ = false;
        EventLog2& logs = ensure_logs();
        if (storedVersion_ <= kLegacyVersion)
            logs.LoadCompressedXml(in);
        else if (storedVersion_ == kStoredVersion)
            logs.LoadText(records_after(in, stream));
    });
}

void Doc::save_settings(IStream* stream) {
    holdBack_ = true;
    {
        StorageBinOStreamLite out(stream);
        out.write_u32(kStoredVersion);
        if (!out.flush()) throw ZEM::XZEM(ZEM::String(u"The audit log could not be written."), ZEM::ZEM_E_GENERAL);
    }
    settingsModified_ = false;
    ensure_logs().settings_log().SaveTo(stream);
}

void Doc::save_data(IStream* stream) {
    holdBack_ = true;
    dataModified_ = false;
    ensure_logs().SaveTo(stream);
}

HRESULT Doc::ExportLog(const OLECHAR* path, DWORD format, DWORD purpose) {
    if (!path || !*path) return E_INVALIDARG;
    try {
        switch (ensure_logs().Export(ZEM::String(path), static_cast<int>(format), static_cast<int>(purpose))) {
            case EventLog::ExportResult::Written: return S_OK;
            case EventLog::ExportResult::Canceled: return S_FALSE;
            case EventLog::ExportResult::NotOffered: return E_NOTIMPL;
            default: return E_FAIL;
        }
    } catch (const ZEM::XZEM& e) {
        return FAILED(e.hresult()) ? e.hresult() : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// ---- DocClass ----

DocClass::DocClass()
    : HxfDocumentClass<Doc>(u"Annalix Document", const_cast<GUID*>(&guids::GUID_AnnalixDocClass),
                            guids::GUID_AnnalixDocClass, own_sender(), 1, 0) {}

void* DocClass::extra_interface(REFIID riid) {
    if (com::implements<IAnnalix>(riid)) return static_cast<IAnnalix*>(this);
    return HxfDocumentClassBase::extra_interface(riid);
}

HRESULT DocClass::AddEvent(IHXFDocument* document, IZEMString* eventText, DWORD sender) {
    try {
        ZEM::String text(eventText);
        if (Doc* doc = Doc::of(document)) {
            // The audit log's own events come from inside, never through this door.
            if (sender != own_sender()) doc->record_event(text, sender);
        } else if (document) {
            pending_.push(document, {text, sender, time_now()});
        }
    } catch (...) {
        // Recording never fails the sender.
    }
    return S_OK;
}

HRESULT DocClass::IsActive(IHXFDocument* document, DWORD* active) {
    if (!active) return E_POINTER;
    if (!Doc::of(document)) return E_FAIL;
    *active = 1;
    return S_OK;
}

HRESULT DocClass::GetLastSignatureText(IHXFDocument* document, IZEMString** text) {
    if (!text) return E_POINTER;
    Doc* doc = Doc::of(document);
    if (!doc) return E_FAIL;
    *text = (doc->logs() ? doc->logs()->GetLastSignatureText() : ZEM::String()).interface_ref();
    return S_OK;
}

HRESULT DocClass::PopPendingEvent(IHXFDocument* document, IZEMString** eventText, DWORD* sender,
                                  IZEMString** timeText) {
    if (!eventText || !sender || !timeText) return E_POINTER;
    PendingEventQueue::Item item;
    if (!pending_.pop(document, item)) return E_FAIL;
    *eventText = item.text.interface_ref();
    *sender = item.sender;
    *timeText = item.time.interface_ref();
    return S_OK;
}

HRESULT DocClass::GetFileChecksum(IHXFDocument*, IZEMString*, IZEMString**) { return E_NOTIMPL; }

}  // namespace Annalix
