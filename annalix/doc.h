// Annalix::Doc: the audit log's part of every host document, its two
// stored streams, and the document class that other extensions reach as
// IAnnalix.
#pragma once

#include <memory>

#include "annalix/eventlog.h"
#include "framework/hxf.h"
#include "framework/online_sink.h"
#include "interfaces/annalix.h"

namespace Annalix {

// The numbers of the document's commands; the host sees the document
// class's identifier plus the number.
constexpr DWORD kHelpCommand = 3, kViewCommand = 4, kAddEntryCommand = 5, kIdleCommand = 7;

class PersistStreamSettings;
class PersistStreamData;
class SessionChangeLogger;

// Host identifiers of the fixed senders.
DWORD own_sender();
DWORD settings_log_sender();
DWORD device_message_sender();

class Doc : public Hxf::HxfDocument,
            public IAnnalixExport,
            public IAnnalixLogText,
            public IHXFSaveParticipant,
            public IMessageHook,
            public Hxf::OnlineDataSinkBase {
    HXF_EVENT_TABLE(Hxf::HxfDocument)

public:
    static constexpr std::uint32_t kStoredVersion = 103;
    static constexpr std::uint32_t kLegacyVersion = 102;
    // Names of the two streams in the host document.
    static constexpr const char16_t* kSettingsStreamName = u"AuditLogSettings";
    static constexpr const char16_t* kDataStreamName = u"AuditLogData";

    Doc(Hxf::HxfDocumentClassBase* owner, IHXFDocument* hostDocument, DWORD creationFlags);
    ~Doc() override;

    HRESULT QueryInterface(REFIID riid, void** out) override { return HxfDocument::QueryInterface(riid, out); }
    ULONG AddRef() override { return HxfDocument::AddRef(); }
    ULONG Release() override { return HxfDocument::Release(); }

    // The Annalix document of a host document's top-level document, or null.
    static Doc* of(IHXFDocument* hostDocument);

    EventLog2* logs() const { return logs_.get(); }
    EventLog2& ensure_logs();
    // Offers both streams to the host if not yet done, marking them modified.
    void EnsureStored();
    // Records an event now, or queues it while the log cannot take it.
    void record_event(const ZEM::String& text, DWORD sender);
    // A person's own entry (the Add Audit Log Entry dialog).
    void add_user_entry(const ZEM::String& title, const ZEM::String& text);
    // "Lock Computer" or "Unlock Computer".
    void session_changed(bool locked);
    // The checksum of the document's file, computed once and then kept.
    ZEM::String file_checksum(const ZEM::String& path);
    bool active() const { return active_; }
    PendingEventQueue& pending() { return pending_; }

    std::uint32_t stored_version() const { return storedVersion_; }
    bool hold_back() const { return holdBack_; }
    bool settings_modified() const { return settingsModified_; }
    bool data_modified() const { return dataModified_; }

    // The stream operations; failures throw ZEM::XZEM after telling the person.
    void load_settings(IStream* stream);
    void load_data(IStream* stream);
    void save_settings(IStream* stream);
    void save_data(IStream* stream);

    // IAnnalixExport
    HRESULT ExportLog(const OLECHAR* path, DWORD format, DWORD purpose) override;
    // IAnnalixLogText
    HRESULT GetLogText(DWORD which, BSTR* text) override;
    // IHXFSaveParticipant
    HRESULT BeforeSave(const OLECHAR* path, DWORD kind, DWORD documentType, IUnknown* fileClass) override;
    HRESULT AfterSave(HRESULT result) override;
    // IMessageHook: every message passes.
    HRESULT FilterMessage(IHXFMessage*) override { return S_OK; }
    // IOnlineDataSink
    HRESULT MaySamplingStart(IZEMString** text, std::int32_t* value) override;
    HRESULT SamplingStarted() override;
    HRESULT DataBlockStarted(const void* blockParameters, BOOL recording) override;
    HRESULT SamplesArrived(DWORD) override { return S_OK; }
    HRESULT DataBlockEnded() override;
    HRESULT SamplingStopped() override;

protected:
    void* extra_interface(REFIID riid) override;
    void on_detach() override;

private:
    void on_ready(IUnknown* source, std::uintptr_t argument, void* data);
    void on_action(IUnknown* source, std::uintptr_t how, void* action);
    void on_action_failed(IUnknown* source, std::uintptr_t how, void* failure);
    void on_subscribed(IUnknown*, std::uintptr_t, void*) {}
    void on_macro_started(IUnknown* source, std::uintptr_t, void* macro);
    void on_macro_ended(IUnknown* source, std::uintptr_t, void* macro);
    void on_saved_while_sampling(IUnknown* source, std::uintptr_t, void* save);
    void on_device_message(IUnknown* source, std::uintptr_t, void* message);
    void on_input_hardware_changed(IUnknown* source, std::uintptr_t, void*);
    // The document's commands: help, the view, the entry dialog, and one that does nothing.
    void on_help_command(HostId);
    void on_view_command(HostId);
    void on_add_entry_command(HostId);
    void on_idle_command(HostId) {}
    void enable_command(HostId, IHXFCommandEnabler* enabler);
    // The name a command's event gets (done, undone, redone); empty when the host cannot tell.
    bool action_texts(std::uintptr_t how, IHXFAction* action, ZEM::String& name, ZEM::String& detail);
    bool macro_of_this_document(const HostMacro* macro) const;
    // A required-information form for the trigger; its templates come later.
    void required_information(const char16_t* trigger);
    void file_event();
    void stop_session_logger();
    void replay(PendingEventQueue& queue);
    ZEM::String session_name() const;
    template <class F>
    void guarded_load(F&& load);

    std::unique_ptr<EventLog2> logs_;
    com::Ptr<PersistStreamSettings> settingsStream_;
    com::Ptr<PersistStreamData> dataStream_;
    std::uint32_t storedVersion_ = 0;
    bool settingsRegistered_ = false;
    bool dataRegistered_ = false;
    bool settingsModified_ = false;
    bool dataModified_ = false;
    bool active_ = false;
    bool holdBack_ = false;
    PendingEventQueue pending_;
    DWORD creationFlags_;
    std::unique_ptr<SessionChangeLogger> sessionLogger_;
    bool hookRegistered_ = false;
    ZEM::String savePath_;
    ZEM::String fileChecksum_;
    bool saveWholeNative_ = false;
    bool saveNativeOrSettings_ = false;
    bool recording_ = false;
    bool sampling_ = false;
};

class DocClass : public Hxf::HxfDocumentClass<Doc>, public IAnnalix {
public:
    DocClass();

    HRESULT QueryInterface(REFIID riid, void** out) override { return HxfDocumentClassBase::QueryInterface(riid, out); }
    ULONG AddRef() override { return HxfDocumentClassBase::AddRef(); }
    ULONG Release() override { return HxfDocumentClassBase::Release(); }

    // IAnnalix
    HRESULT AddEvent(IHXFDocument* document, IZEMString* eventText, DWORD sender) override;
    HRESULT Reserved() override { return E_NOTIMPL; }
    HRESULT IsActive(IHXFDocument* document, DWORD* active) override;
    HRESULT GetLastSignatureText(IHXFDocument* document, IZEMString** text) override;
    HRESULT PopPendingEvent(IHXFDocument* document, IZEMString** eventText, DWORD* sender,
                            IZEMString** timeText) override;
    HRESULT GetFileChecksum(IHXFDocument* document, IZEMString* path, IZEMString** checksum) override;

    PendingEventQueue& pending() { return pending_; }

protected:
    void* extra_interface(REFIID riid) override;
    // The view and the entry dialog in the host's menus.
    void set_up_commands() override;

private:
    PendingEventQueue pending_;
};

}  // namespace Annalix
