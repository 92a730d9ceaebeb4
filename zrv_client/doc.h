// ZRV::Doc: the ZRV client's part of every host document, and its class.
// It decides whether the document is a ZRV document, keeps the modification
// and signature status, refuses operations that would alter raw data, and
// records every decision in the document's audit log.
#pragma once

#include "framework/exceptions.h"
#include "framework/hxf.h"
#include "framework/online_sink.h"
#include "interfaces/zrv.h"
#include "zrv_client/config.h"
#include "zrv_client/signature_check.h"

#include <memory>
#include <vector>

namespace ZRV {

class DocClass;
class StatusRecordStream;
class HistoryStream;

// A save that the ZRV client refused; the host shows its text.
class ZEM_VISIBLE XZRVAbortTheSave : public ZEM::XZEM {
public:
    using XZEM::XZEM;
};

// Signature status values.
enum SignatureStatus : std::uint8_t {
    kSignatureOK = 1,
    kSignatureAnomalies = 2,
    kSignatureCheckFailed = 3,
    kUnsigned = 4,
    kSignatureCheckSkipped = 5,
};

// The signature information shown for a document: what the provider
// reported while signing, and what is on display.
struct SignatureInfo {
    ZEM::String purpose, signer, signerCopy, signedTime, signedTimeCopy;
};

class Doc : public Hxf::HxfDocument,
            public IMessageHook,
            public Hxf::OnlineDataSinkBase,
            public IHXFSaveParticipant,
            public IHXFOpenParticipant,
            public IZRVUI {
    HXF_EVENT_TABLE(Hxf::HxfDocument)

public:
    Doc(Hxf::HxfDocumentClassBase* owner, IHXFDocument* hostDocument, DWORD creationFlags);
    ~Doc() override;

    HRESULT QueryInterface(REFIID riid, void** out) override { return HxfDocument::QueryInterface(riid, out); }
    ULONG AddRef() override { return HxfDocument::AddRef(); }
    ULONG Release() override { return HxfDocument::Release(); }

    bool zrv_status() const { return zrvStatus_; }
    const Configuration& configuration() const { return config_; }
    // The status texts: ZRV status, signature status, modification status.
    ZEM::String zrv_status_text() const;
    ZEM::String signature_status_text() const;
    ZEM::String modification_status_text() const;

    // Sends an audit event "<event name=...>details</event>" to the audit log
    // of this document, if the audit-log extension is there.
    void send_event(std::u16string_view name, std::u16string_view details, DWORD sender = 0);

    // Status is only ever lost: clears it and records why (nothing happens
    // to a document that has no status).
    void drop_status(std::u16string_view details);
    void first_modification(std::u16string_view details);
    void first_presentation_modification(std::u16string_view details);

    // The ZRV::Doc of a host document, or null.
    static Doc* of(IHXFDocument* hostDocument);

    // IMessageHook
    HRESULT FilterMessage(IHXFMessage* message) override;

    // IOnlineDataSink
    HRESULT MaySamplingStart(IZEMString** text, std::int32_t* value) override;
    HRESULT SamplingStarted() override;
    HRESULT DataBlockStarted(const void* blockParameters, BOOL recording) override;
    HRESULT SamplesArrived(DWORD) override;
    HRESULT DataBlockEnded() override;
    HRESULT SamplingStopped() override;

    // IHXFSaveParticipant
    HRESULT BeforeSave(const OLECHAR* path, DWORD kind, DWORD documentType, IUnknown* fileClass) override;
    HRESULT AfterSave(HRESULT result) override;

    // IHXFOpenParticipant: a signed container's signatures are checked
    // before the person works with it.
    HRESULT DocumentOpened() override;

    // IZRVUI: a provider reports the signature it made.
    HRESULT SetSignatureInfo(IZEMString* purpose, IZEMString* signer, IZEMString* signer2, IZEMString* timeStamp,
                             IZEMString* timeStamp2) override;

    // The status record, read and written by the settings stream object.
    void load_status_record(IStream* stream);
    void save_status_record(IStream* stream, bool clearDirty);
    bool status_record_dirty() const { return settingsDirty_; }
    // The signature history, read and written by the data stream object.
    void load_history(IStream* stream);
    void save_history(IStream* stream, bool clearDirty);
    bool history_dirty() const { return dataDirty_; }

    const SignatureInfo& displayed_signature() const { return displayed_; }
    const ZEM::String& displayed_history() const { return displayedHistory_; }


protected:
    ZEM::String status_text() override;
    void on_detach() override;
    void* extra_interface(REFIID riid) override;

private:
    void construct(DWORD creationFlags);
    void collect_container_signatures();
    // Runs the signature-status dialog over the container's signatures and
    // acts on its outcome; throws XZEM (E_ABORT) when the person aborts.
    void open_check();
    // Asks every signature provider for a signature; S_OK when one prepared
    // a request, else the failure (with `message` the text to show).
    HRESULT prepare_signatures(ZEM::String& message);
    struct Request {
        com::Ptr<ISignatureSign> provider;
        com::Ptr<IOpaqueSigBlob> request, header;
    };
    // A signed save writes the earlier signatures (history_ and the opened
    // file's), then the headers of its requests; throws XZRVAbortTheSave when
    // a reader would refuse that history, before anything is written.
    void refuse_unreadable_history() const;
    bool opened_from_container();
    bool marker_present();
    void write_marker();

    // Host events.
    void on_action(IUnknown* source, std::uintptr_t how, void* action);
    void on_ready(IUnknown* source, std::uintptr_t argument, void* data);
    void on_modified(IUnknown* source, std::uintptr_t flag, void* data);
    void on_channel_title(IUnknown* source, std::uintptr_t channel, void* title);
    void on_channel_enabled(IUnknown* source, std::uintptr_t channel, void* value);
    void on_speed(IUnknown* source, std::uintptr_t argument, void* speed);
    void on_channel_display(IUnknown* source, std::uintptr_t channel, void* data);
    void on_display_settings(IUnknown* source, std::uintptr_t argument, void* data);
    void on_drop_everything(IUnknown* source, std::uintptr_t argument, void* data);
    void on_query(IUnknown* source, std::uintptr_t argument, void* data);
    void on_ignored(IUnknown* source, std::uintptr_t argument, void* data);
    void enable_status_item(HostId id, IHXFCommandEnabler* enabler);
    // The test command that demotes a document.
    void on_invalid_drop(HostId id);
    void enable_invalid_drop(HostId id, IHXFCommandEnabler* enabler);
    // Channel and settings texts count only while the document is unmodified.
    bool unmodified_period() const { return unmodified_ && !modifiedDuringSave_; }

    Configuration config_;
    bool zrvStatus_ = false;
    std::uint8_t signatureStatus_ = kUnsigned;
    bool unmodified_ = true;
    bool presentationUnmodified_ = true;
    bool neverSaved_ = true;
    bool saving_ = false;
    bool modifiedDuringSave_ = false;
    bool documentReady_ = false;
    bool trustStoredStatus_ = false;
    bool settingsDirty_ = false;
    bool dataSave_ = false;
    bool statusSave_ = false;
    bool realSave_ = false;
    bool signedSave_ = false;
    bool dataDirty_ = false;
    ZEM::String savePath_;
    std::vector<Request> requests_;
    SignatureInfo pending_, displayed_;
    ZEM::String displayedHistory_;
    std::vector<com::Ptr<IOpaqueSigBlob>> history_, currentHeaders_;
    std::vector<VerificationEntry> verificationItems_;
    bool settingsFile_ = false;
    com::Ptr<HistoryStream> historyStream_;
    bool samplingBlocked_ = false;
    bool detached_ = false;
    com::Ptr<ITarLockbytes> container_;
    com::Ptr<StatusRecordStream> statusStream_;
};

class ZRVToolBar;

class DocClass : public Hxf::HxfDocumentClass<Doc>, public IObserver {
    HXF_EVENT_TABLE(Hxf::HxfDocumentClass<Doc>)

public:
    DocClass();
    ~DocClass() override;

    HRESULT QueryInterface(REFIID riid, void** out) override { return HxfDocumentClass::QueryInterface(riid, out); }
    ULONG AddRef() override { return HxfDocumentClass::AddRef(); }
    ULONG Release() override { return HxfDocumentClass::Release(); }
    // IObserver: class-level host events.
    HRESULT Notify(IUnknown* source, HostId eventId, std::uintptr_t argument, void* data) override;

    ZRVToolBar* toolbar() const { return toolbar_.get(); }

protected:
    void* extra_interface(REFIID riid) override;

private:
    void on_main_frame(IUnknown* source, std::uintptr_t frame, void* data);
    void enable_status_item(HostId id, IHXFCommandEnabler* enabler);
    std::unique_ptr<ZRVToolBar> toolbar_;
};

// Host identifier of the ZRV document class.
HostId doc_class_id();

// Sends an event text to the audit log through IAnnalix; dropped silently
// when the audit-log extension is not there.
void send_audit_event(IHXFDocument* document, std::u16string_view eventText, DWORD sender);

}  // namespace ZRV
