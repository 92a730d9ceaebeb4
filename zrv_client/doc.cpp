/*
 * Tracks one host document's ZRV status, modification state and signature state, and persists them
 * through two streams the host saves: the status record and the signature history. The constructor
 * reads the configuration, registers both streams, the message hook, the sampling sink and the
 * event subscription, and calls construct(), which sets the starting status from the creation
 * flags and from whether the host's lock bytes are a signed container. On open, DocumentOpened
 * runs the signature check dialog over signatures collected from that container. A save runs
 * BeforeSave, which prepares signature requests when the target is a signed container, then the
 * two stream saves, then AfterSave, which commits the new state. Host messages, events and
 * sampling calls record the first modification in the audit log and can drop ZRV status; DocClass
 * creates the toolbar and answers status items at class level.
 */
#include "zrv_client/doc.h"

#include <sstream>

#include "framework/binstream.h"
#include "framework/exceptions.h"
#include "framework/format.h"
#include "framework/hxf.h"
#include "framework/limits.h"
#include "framework/sigblob.h"
#include "interfaces/annalix.h"
#include "interfaces/lockbytes.h"
#include "platform/com/compound.h"
#include "platform/sys/codepage.h"
#include "platform/ui/msgbox.h"
#include "zrv_client/history.h"
#include "zrv_client/message_filter.h"
#include "zrv_client/resource.h"
#include "zrv_client/sampling_block.h"
#include "zrv_client/signature_check_dialog.h"
#include "zrv_client/status.h"

namespace ZRV {

namespace {
using namespace host_ids;
// Each HostIdOf wraps a GUID. Its get() gives the host id to which the offsets below are added,
// such as the marker property and the event ids.
const Hxf::HostIdOf kDocClassId(guids::GUID_ZRVDocClass);
const Hxf::HostIdOf kAnnalixClassId(guids::GUID_AnnalixDocClass);
const Hxf::HostIdOf kDocEvents(guids::GUID_HostDocumentEvents);       // class A
const Hxf::HostIdOf kSamplingEvents(guids::GUID_HostSamplingEvents);  // class B
const Hxf::HostIdOf kActionClass(guids::GUID_HostActionClass);
const Hxf::HostIdOf kHostDataDocument(guids::GUID_HostDataDocumentClass);
const Hxf::HostIdOf kHostLayoutDocument(guids::GUID_HostLayoutDocumentClass);

// Offset of the ZRV marker property and of the test command from the class's identifier.
constexpr DWORD kMarkerOffset = 105;
// The writer always records version 102. Loading accepts 101 or 102, and in both the status word
// follows the version word.
constexpr DWORD kStatusRecordVersion = 102;
constexpr DWORD kOldStatusRecordVersion = 101;
const char16_t kStatusStreamName[] = u"ZRVStatus";
const char16_t kHistoryStreamName[] = u"ZRVSignatures";
const Hxf::HostIdOf kSettingsLogSender(guids::GUID_SettingsLogSender);
// Default reason given when BeforeSave aborts a signed save and no provider supplied an error
// text.
const char16_t kNoSignaturePrepared[] =
    u"Serious ZRV error, unable to sign the document because no signature has been prepared.";

// The signed container a stream is being written into, if it is one.
com::Ptr<ITarLockbytes> container_of(IStream* stream) {
    // Goes from stream to IStorageLockBytes to its lock bytes, then to IZEMLockBytes and
    // ITarLockbytes. The save paths use a non-null result to tell a signed-container save from a
    // plain one.
    com::Ptr<IStorageLockBytes> origin;
    com::Ptr<ILockBytes> bytes;
    if (!stream || FAILED(stream->QueryInterface(IStorageLockBytes::iid, origin.put_void())) ||
        FAILED(origin->GetLockBytes(bytes.put())))
        return nullptr;
    return bytes.query<IZEMLockBytes>().query<ITarLockbytes>();
}

// Wraps raw bytes in a generic blob. Used for empty placeholders and for history read back from
// the stream.
com::Ptr<IOpaqueSigBlob> make_blob(const std::vector<std::uint8_t>& bytes) {
    return com::Ptr<IOpaqueSigBlob>::adopt(new ZEM::OpaqueSigBlob(bytes.data(), bytes.size()));
}

// The most a save writes of a blob (ZEM::blob_bytes never gives more).
std::uint64_t announced_size(IOpaqueSigBlob* blob) {
    // A failed query or a size of zero or less counts as 0, so the size check treats such a blob
    // as empty.
    int size = 0;
    return blob && SUCCEEDED(blob->GetDataSize(&size)) && size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

// Used to put the history limits into the refusal message as decimal digits.
std::u16string decimal(std::uint64_t v) { return sys::utf8_to_utf16(std::to_string(v)); }

// The registered verification providers, in registration order.
std::vector<com::Ptr<ISignatureVerify>> verification_providers() {
    // Returns an empty list when there is no class object manager or the category count fails.
    // Items that fail to load are skipped, so later providers move up in the list.
    std::vector<com::Ptr<ISignatureVerify>> providers;
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    DWORD count = 0;
    if (!manager || FAILED(manager->GetCategoryCount(&guids::CATID_VerificationProvider, &count))) return providers;
    for (DWORD i = 0; i < count; ++i) {
        com::Ptr<ISignatureVerify> p;
        if (SUCCEEDED(manager->GetCategoryItem(&guids::CATID_VerificationProvider, i, ISignatureVerify::iid,
                                               p.put_void())) &&
            p)
            providers.push_back(std::move(p));
    }
    return providers;
}

// The audit-log extension's class object, looked up anew each time (the
// extension may be absent); and the document whose log an event belongs to.
com::Ptr<IAnnalix> audit_log_class() {
    // Returns null when the manager is missing or the extension's class object cannot be obtained;
    // callers then log nothing.
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    com::Ptr<IAnnalix> annalix;
    if (!manager || FAILED(manager->GetClassObject(kAnnalixClassId.get(), IAnnalix::iid, annalix.put_void())))
        return nullptr;
    return annalix;
}
com::Ptr<IHXFDocument> top_document_of(IHXFDocument* document) {
    com::Ptr<IHXFDocument> top;
    // Falls back to the document itself when it reports no top-level document, so the event still
    // reaches a log.
    if (FAILED(document->GetTopLevelDocument(top.put())) || !top) top = com::Ptr<IHXFDocument>(document);
    return top;
}

// The event table takes functions rather than values. Each id is therefore computed when the table
// asks for it: the base id plus the event's offset.
template <DWORD Offset>
HostId class_a() {
    return kDocEvents.get() + Offset;
}
template <DWORD Offset>
HostId class_b() {
    return kSamplingEvents.get() + Offset;
}
// Uses the same offset as the marker property (kMarkerOffset), so the test command and the marker
// share an id.
HostId invalid_drop_command() { return kDocClassId.get() + kMarkerOffset; }
template <int N>
HostId status_item() {
    return status_item_id(N);
}

// 0xFFFF enables the item and 0 disables it. The state's text is copied into a ZEM::String before
// it is handed over.
void answer(IHXFCommandEnabler* enabler, const ItemState& state) {
    if (!enabler) return;
    enabler->SetEnabled(state.enabled ? 0xFFFF : 0);
    ZEM::String text(state.text.c_str());
    enabler->SetText(text.rep());
}

// Loads a string resource from this module. Used for every user-visible caption and message below.
ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

using ZEM::cdata_section;

std::u16string number_text(double v) {
    std::ostringstream out;
    out << v;
    std::string s = out.str();
    return std::u16string(s.begin(), s.end());
}

// Null when there is no application. It serves as the owner window of every message box and dialog
// here.
void* main_window() {
    void* w = nullptr;
    if (IHXFApplication* app = Hxf::application()) app->GetMainWindow(&w);
    return w;
}

}  // namespace

// The settings stream of the document: the status record.
class StatusRecordStream final : public com::Object<IPersistStream> {
public:
    // Holds a raw pointer back to the Doc. on_detach calls forget_owner, after which IsDirty
    // answers S_FALSE, Load reads nothing and Save returns E_FAIL.
    explicit StatusRecordStream(Doc* owner) : owner_(owner) {}
    void forget_owner() { owner_ = nullptr; }

    HRESULT GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = guids::GUID_ZRVDocClass;
        return S_OK;
    }
    // The host saves the stream only while this answers S_OK. BeforeSave sets the flag behind it,
    // so each document save includes the record.
    HRESULT IsDirty() override { return owner_ && owner_->status_record_dirty() ? S_OK : S_FALSE; }
    HRESULT Load(IStream* stream) override {
        if (!stream) return E_POINTER;
        // With no owner the load succeeds without reading, leaving the stream unconsumed.
        if (owner_) owner_->load_status_record(stream);
        return S_OK;
    }
    // A refused save travels to the host as the exception that says why.
    HRESULT Save(IStream* stream, BOOL clearDirty) override {
        if (!stream) return E_POINTER;
        if (!owner_) return E_FAIL;
        // Only ZEM::XHResult is turned into its HRESULT; any other exception leaves this method.
        try {
            owner_->save_status_record(stream, clearDirty != 0);
        } catch (const ZEM::XHResult& e) {
            return e.hresult();
        }
        return S_OK;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
        // Two 32-bit words, the version and the status, are exactly what save_status_record
        // writes.
        if (!size) return E_POINTER;
        *size = 8;
        return S_OK;
    }

private:
    Doc* owner_;
};

// The data stream of the document: the signature history.
class HistoryStream final : public com::Object<IPersistStream> {
public:
    explicit HistoryStream(Doc* owner) : owner_(owner) {}
    void forget_owner() { owner_ = nullptr; }

    HRESULT GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = guids::GUID_ZRVDocClass;
        return S_OK;
    }
    HRESULT IsDirty() override { return owner_ && owner_->history_dirty() ? S_OK : S_FALSE; }
    HRESULT Load(IStream* stream) override {
        if (!stream) return E_POINTER;
        if (!owner_) return E_FAIL;
        // Any std::exception from loading becomes E_FAIL. load_history itself already turns a
        // damaged history into a dropped status.
        try {
            owner_->load_history(stream);
        } catch (const std::exception&) {
            return E_FAIL;  // an unreadable history leaves the document without one
        }
        return S_OK;
    }
    // A failure travels to the host as the exception that says why.
    HRESULT Save(IStream* stream, BOOL clearDirty) override {
        if (!stream) return E_POINTER;
        if (!owner_) return E_FAIL;
        try {
            owner_->save_history(stream, clearDirty != 0);
        } catch (const ZEM::XHResult& e) {
            return e.hresult();
        }
        return S_OK;
    }
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
        // The history grows with every signature, so no upper bound is reported.
        if (!size) return E_POINTER;
        *size = 0;
        return E_NOTIMPL;
    }

private:
    Doc* owner_;
};

// The extension id under which Doc::of looks up a host document's Doc.
HostId doc_class_id() { return kDocClassId.get(); }

// Does nothing when the audit-log extension or the document is missing. Events always go to the
// top-level document's log.
void send_audit_event(IHXFDocument* document, std::u16string_view eventText, DWORD sender) {
    com::Ptr<IAnnalix> annalix = audit_log_class();
    if (!annalix || !document) return;
    ZEM::String text(eventText);
    annalix->AddEvent(top_document_of(document).get(), text.rep(), sender);
}

Hxf::EventTable& Doc::event_table() {
    // Built once, on the first call. The five kDropEverything ids all route to on_drop_everything.
    // The on_ignored entries claim events that need no action. Status items 1 to 7 share one
    // enabler, which tells them apart by id.
    static Hxf::EventEntry entries[] = {
        Hxf::on_event<Doc, &Doc::on_action>(&class_a<doc_events::kAction>),
        Hxf::on_event<Doc, &Doc::on_ready>(host_ids::kEventDocumentReady),
        Hxf::on_event<Doc, &Doc::on_modified>(host_ids::kEventDocumentModified),
        Hxf::on_event<Doc, &Doc::on_channel_title>(&class_a<doc_events::kChannelTitle>),
        Hxf::on_event<Doc, &Doc::on_channel_enabled>(&class_b<sampling_events::kChannelEnabled>),
        Hxf::on_event<Doc, &Doc::on_speed>(&class_b<sampling_events::kSpeed>),
        Hxf::on_event<Doc, &Doc::on_channel_display>(&class_a<doc_events::kChannelDisplay>),
        Hxf::on_event<Doc, &Doc::on_display_settings>(&class_a<doc_events::kDisplaySettings>),
        Hxf::on_event<Doc, &Doc::on_drop_everything>(&class_a<doc_events::kDropEverything[0]>),
        Hxf::on_event<Doc, &Doc::on_drop_everything>(&class_a<doc_events::kDropEverything[1]>),
        Hxf::on_event<Doc, &Doc::on_drop_everything>(&class_a<doc_events::kDropEverything[2]>),
        Hxf::on_event<Doc, &Doc::on_drop_everything>(&class_a<doc_events::kDropEverything[3]>),
        Hxf::on_event<Doc, &Doc::on_drop_everything>(&class_a<doc_events::kDropEverything[4]>),
        Hxf::on_event<Doc, &Doc::on_query>(&class_a<doc_events::kQuery>),
        Hxf::on_event<Doc, &Doc::on_ignored>(&class_a<doc_events::kOpened>),
        Hxf::on_event<Doc, &Doc::on_ignored>(&class_a<doc_events::kClosing>),
        Hxf::on_event<Doc, &Doc::on_ignored>(&class_b<sampling_events::kDevice>),
        Hxf::on_command<Doc, &Doc::on_invalid_drop>(&invalid_drop_command),
        Hxf::on_enable<Doc, &Doc::enable_invalid_drop>(&invalid_drop_command),
        Hxf::on_enable<Doc, &Doc::enable_status_item>(&status_item<1>),
        Hxf::on_enable<Doc, &Doc::enable_status_item>(&status_item<2>),
        Hxf::on_enable<Doc, &Doc::enable_status_item>(&status_item<3>),
        Hxf::on_enable<Doc, &Doc::enable_status_item>(&status_item<4>),
        Hxf::on_enable<Doc, &Doc::enable_status_item>(&status_item<5>),
        Hxf::on_enable<Doc, &Doc::enable_status_item>(&status_item<6>),
        Hxf::on_enable<Doc, &Doc::enable_status_item>(&status_item<7>),
        Hxf::end_of_table(),
    };
    // The static table wraps the static entries, so both live for the whole process.
    static Hxf::EventTable table(entries);
    return table;
}

Doc::Doc(Hxf::HxfDocumentClassBase* owner, IHXFDocument* hostDocument, DWORD creationFlags)
    : HxfDocument(owner, hostDocument), config_(Configuration::read(Hxf::host_program_folder())) {
    name_ = ZEM::String(u"ZRV Document");
    // When the configuration forces signing before sampling, sampling stays refused for a ZRV
    // document until a signed save succeeds and AfterSave clears this flag.
    samplingBlocked_ = config_.forceSignBeforeSample;
    // Both stream objects must exist before RegisterStream is called with them below.
    statusStream_ = com::make<StatusRecordStream>(this);
    historyStream_ = com::make<HistoryStream>(this);
    // The configuration is the first thing every document records.
    // Characters that would end the event text early go as entities; the
    // audit log reads them back as the same characters.
    send_event(u"ZRV Client", ZEM::escape_xml(config_.report().view()));
    // Sets the starting status. Any drop_status that follows can only lower what construct
    // decided.
    construct(creationFlags);
    if (hostDocument) {
        // Without its streams, its message filter or its events the client cannot keep the
        // document's record complete, so such a document cannot stay a ZRV document.
        bool whole =
            Hxf::registered(hostDocument->RegisterStream(kStatusStreamName, 0, statusStream_.get()),
                            u"The ZRV status record") &
            Hxf::registered(hostDocument->RegisterStream(kHistoryStreamName, 1, historyStream_.get()),
                            u"The signature history") &
            Hxf::registered(hostDocument->RegisterMessageHook(this), u"The ZRV message filter") &
            Hxf::registered(hostDocument->RegisterDataSink(this), u"The ZRV sampling sink") &
            Hxf::registered(subscribe(com::Ptr<IHXFDocument>(hostDocument).query<IObservable>().get()),
                            u"The ZRV document events");
        // drop_status acts only when the document is ZRV, so a document that construct already
        // made non-ZRV gets no second event.
        if (!whole) drop_status(u"The document's compliance checks could not be set up.");
    }
}

Doc::~Doc() = default;

void* Doc::extra_interface(REFIID riid) {
    // Exposes the Doc's extra host-facing interfaces; any other interface is left to the base
    // class.
    if (com::implements<IMessageHook>(riid)) return static_cast<IMessageHook*>(this);
    if (com::implements<IOnlineDataSink>(riid)) return static_cast<IOnlineDataSink*>(this);
    if (com::implements<IHXFSaveParticipant>(riid)) return static_cast<IHXFSaveParticipant*>(this);
    if (com::implements<IHXFOpenParticipant>(riid)) return static_cast<IHXFOpenParticipant*>(this);
    if (com::implements<IZRVUI>(riid)) return static_cast<IZRVUI*>(this);
    return HxfDocument::extra_interface(riid);
}

bool Doc::opened_from_container() {
    // Needs both a storage and lock bytes. container_ is set only when the lock bytes offer
    // IZEMLockBytes and ITarLockbytes, and the result says whether container_ is now set.
    IHXFDocument* host = host_document();
    if (!host) return false;
    com::Ptr<IStorage> storage;
    com::Ptr<ILockBytes> bytes;
    if (FAILED(host->GetStorage(storage.put())) || !storage) return false;
    if (FAILED(host->GetLockBytes(bytes.put())) || !bytes) return false;
    auto zem = bytes.query<IZEMLockBytes>();
    if (zem) container_ = zem.query<ITarLockbytes>();
    return container_ != nullptr;
}

bool Doc::marker_present() {
    // Absent unless the property reads S_OK with value 1. A missing store, S_FALSE or any other
    // value counts as unmarked.
    auto store = com::Ptr<IHXFDocument>(host_document()).query<IHXFPropertyStore>();
    DWORD value = 0;
    return store && store->GetProperty(kDocClassId.get() + kMarkerOffset, &value) == S_OK && value == 1;
}

void Doc::write_marker() {
    // A marker that cannot be set drops the status, with the short code "SR" as the reason.
    auto store = com::Ptr<IHXFDocument>(host_document()).query<IHXFPropertyStore>();
    if (!store || FAILED(store->SetProperty(kDocClassId.get() + kMarkerOffset, 1))) drop_status(u"Internal error SR.");
}

void Doc::construct(DWORD f) {
    // For a new document: a settings file in a container becomes ZRV; an unsigned settings file
    // asks the user; a recovered one is non-ZRV; anything else is ZRV. Every new document gets the
    // marker. An opened document starts non-ZRV, and only the last branch (no flags, from a
    // container) can regain status, through the marker and the status record.
    constexpr DWORD kNew = host_ids::kCreateNew, kSettings = host_ids::kCreateFromSettingsFile,
                    kRecovered = host_ids::kCreateRecovered, kImported = host_ids::kCreateImported;
    bool container = opened_from_container();
    // Set only when both the new and the settings-file flags are present. It changes how the
    // signature check dialog is built.
    settingsFile_ = (f & kNew) && (f & kSettings);
    if (f & kNew) {
        if (f & kSettings) {
            if (container) {
                // The signatures are collected now; open_check later verifies them.
                zrvStatus_ = true;
                collect_container_signatures();
                send_event(u"Loading Settings File", u"Loading a signed settings file.");
            } else {
                int answer = ui::MessageBoxW(static_cast<ui::HWND>(main_window()),
                                             u"Do you want to use this settings file to create a ZRV document?",
                                             text(ids::kCaptionClient).c_str(), ui::MB_YESNO | ui::MB_ICONQUESTION);
                zrvStatus_ = answer == ui::IDYES;
                send_event(u"Loading Settings File",
                           zrvStatus_ ? u"Loading an unsigned settings file, document may be used for ZRV purposes"
                                      : u"Loading an unsigned settings file, user opted to open it as a non-ZRV file.");
            }
        } else if (f & kRecovered) {
            zrvStatus_ = false;
            send_event(u"Crash Recovery File",
                       u"The file is being restored from a disk recovery buffer after a crash. Integrity cannot be "
                       u"assured after such a failure.  This is not a ZRV document.");
        } else {
            zrvStatus_ = true;
            send_event(u"New ZRV Document", u"New ZRV document created.");
        }
        write_marker();
        return;
    }
    // An opened document came from a file, so it does not count as never saved.
    neverSaved_ = false;
    zrvStatus_ = false;
    if (f & kImported) {
        send_event(u"Imported From a File", u"Imported documents are of unknown origin, and do not have ZRV status.");
    } else if (f & kRecovered) {
        send_event(u"Crash Recovery File",
                   u"The file is being restored from a saved file and a recovery buffer. Integrity cannot be assured "
                   u"after such a failure.  This is not a ZRV document.");
    } else if (f != 0 && container) {
        send_event(u"Loading", u"Loading a non-ZRV file.");
    } else if (!container) {
        send_event(u"Loaded a Standard File", u"Loaded a standard (unsigned) file, not a ZRV document.");
    } else {
        // Opened from a signed container: the status record decides, then the signature check.
        signatureStatus_ = kSignatureCheckFailed;
        collect_container_signatures();
        // With the marker present, load_status_record may take the stored status. Without it,
        // status stays non-ZRV.
        if (marker_present())
            trustStoredStatus_ = true;
        else
            send_event(u"File Handled By Non-ZRV System",
                       u"The document was handled by a non-ZRV system, and cannot become a ZRV document.");
    }
}

void Doc::collect_container_signatures() {
    // For each signature entry, reads exactly the bytes the container holds and wraps them in a
    // blob. Entries with a failed read, a short copy, a failed SetData or no ranges are skipped
    // without notice, so the list can be shorter than the signature count.
    verificationItems_.clear();
    int count = 0;
    if (!container_ || container_->GetSignatureCount(&count) != S_OK) return;
    std::vector<com::Ptr<ISignatureVerify>> providers = verification_providers();
    for (int i = 0; i < count; ++i) {
        IZEMString* name = nullptr;
        int held = 0;
        const HRESULT info = container_->GetSignatureInfo(i, &name, &held);
        // Only the size is needed here; the name is released at once.
        if (name) name->Release();
        // An entry that holds nothing cannot be checked, so it is left out.
        if (FAILED(info) || held <= 0) continue;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(held));
        int copied = 0;
        name = nullptr;
        const HRESULT read = container_->GetSignatureData(i, &name, held, bytes.data(), &copied);
        if (name) name->Release();
        // A partial copy is refused rather than checked on truncated bytes.
        if (FAILED(read) || copied != held) continue;
        VerificationEntry entry;
        // Default: a generic empty blob with no provider, used when no provider recognises the
        // bytes.
        entry.blob = make_blob({});
        // The first provider that knows the text holds it in a blob of its own.
        for (const auto& p : providers) {
            if (p->IsOurFormat(held, bytes.data()) != S_OK) continue;
            com::Ptr<IOpaqueSigBlob> own;
            if (SUCCEEDED(p->CreateSigBlob(own.put())) && own) {
                entry.blob = own;
                entry.provider = p;
            }
            // Only the first provider that recognises the format is tried. If it cannot create a
            // blob, the entry keeps the generic blob and no provider.
            break;
        }
        if (FAILED(entry.blob->SetData(bytes.data(), held))) continue;
        if (FAILED(container_->GetSignatureRanges(i, entry.ranges.put())) || !entry.ranges) continue;
        verificationItems_.push_back(std::move(entry));
    }
}

HRESULT Doc::DocumentOpened() {
    // An abort in open_check leaves by exception, so S_OK means the check ended another way.
    open_check();
    return S_OK;
}

void Doc::open_check() {
    // The two document texts every queue's server checks use.
    std::u16string fileName, fileHash;
    com::Bstr path;
    if (IHXFDocument* host = host_document(); host && SUCCEEDED(host->GetFilePath(path.put())))
        fileName = com::bstr_view(path.get());
    if (com::Ptr<IAnnalix> annalix = audit_log_class(); annalix && host_document()) {
        IZEMString* sum = nullptr;
        ZEM::String name(std::u16string_view{fileName});
        if (SUCCEEDED(annalix->GetFileChecksum(top_document_of(host_document()).get(), name.rep(), &sum)) && sum) {
            fileHash = ZEM::String(sum).view();
            sum->Release();
        }
    }
    // After this, a later status record load no longer overrides zrvStatus_.
    trustStoredStatus_ = false;
    // A file not opened from a container has nothing to verify.
    if (!container_) {
        verificationItems_.clear();
        return;
    }
    // The ranges and the container are let go of however the check ends.
    struct Release {
        Doc& d;
        ~Release() {
            for (VerificationEntry& e : d.verificationItems_) e.ranges = nullptr;
            d.container_.reset();
        }
    } release{*this};
    std::vector<com::Ptr<ISignatureVerify>> providers = verification_providers();
    // The dialog checks the stored headers, the collected signatures and the earlier history
    // together.
    SignatureCheckDlg dialog(build_check_items(currentHeaders_, verificationItems_, history_, settingsFile_),
                             std::move(providers), settingsFile_, fileName, fileHash);
    const ui::INT_PTR result = dialog.DoModal(static_cast<ui::HWND>(main_window()));
    // The dialog's event text is logged whatever the result.
    send_audit_event(host_document(), dialog.event_text(), kSettingsLogSender.get());
    switch (result) {
        case check_dialog_ids::kContinue: {
            signatureStatus_ = kSignatureOK;
            const AcceptedSignature& a = dialog.accepted();
            displayedHistory_ = ZEM::String(std::u16string_view{a.history});
            // The *Copy fields get the same values as their originals.
            displayed_.signedTime = displayed_.signedTimeCopy = ZEM::String(std::u16string_view{a.signedTime});
            displayed_.signer = displayed_.signerCopy = ZEM::String(std::u16string_view{a.signer});
            displayed_.purpose = ZEM::String(std::u16string_view{a.purpose});
            if (zrvStatus_)
                send_event(u"Opened Signed ZRV Document",
                           u"Opened a signed ZRV document, the signature check was successful.");
            else
                send_event(u"Opened Signed Document",
                           u"Opened a signed non-ZRV document, the signature check was successful.");
            break;
        }
        // Dropping status before the throw records the reason. E_ABORT then makes the open fail.
        case check_dialog_ids::kAbort:
            signatureStatus_ = kSignatureAnomalies;
            drop_status(u"Abort during open");
            throw ZEM::XZEM(ZEM::String(), static_cast<std::uint32_t>(E_ABORT));
        // zrvStatus_ is cleared directly, so the only event logged is the skip event.
        case check_dialog_ids::kNonZrv:
            signatureStatus_ = kSignatureCheckSkipped;
            zrvStatus_ = false;
            send_event(u"Signature Check Skipped",
                       u"User chose to open the file as a non-ZRV document by pressing the 'Open as non-ZRV' button.");
            break;
        // Any other dialog result drops the status.
        default: drop_status(u"Document signature check indicated it wasn't a ZRV document"); break;
    }
}

void Doc::on_detach() {
    // Repeated calls return at once. After the first call, send_event logs nothing.
    if (detached_) return;
    detached_ = true;
    if (IHXFDocument* host = host_document()) {
        host->UnregisterMessageHook(this);
        host->UnregisterDataSink(this);
    }
    // The streams may outlive the Doc. Forgetting the owner makes their later calls harmless.
    if (statusStream_) statusStream_->forget_owner();
    if (historyStream_) historyStream_->forget_owner();
    requests_.clear();
    release_block_data();
    container_.reset();
}

void Doc::send_event(std::u16string_view name, std::u16string_view details, DWORD sender) {
    // Details are inserted unchanged, so callers pass text already escaped or in CDATA, as the
    // constructor, on_action and the channel handlers do.
    if (detached_) return;
    std::u16string t = u"<event name=\"";
    t.append(name).append(u"\">").append(details).append(u"</event>");
    send_audit_event(host_document(), t, sender);
}

Doc* Doc::of(IHXFDocument* hostDocument) {
    // Finds the Doc behind a host document through its extension object. The dynamic_cast yields
    // null when that object is not a Doc.
    if (!hostDocument) return nullptr;
    com::Ptr<ICustomDocument> doc;
    if (FAILED(hostDocument->GetExtensionDocument(doc_class_id(), ICustomDocument::iid, doc.put_void())) || !doc)
        return nullptr;
    return dynamic_cast<Doc*>(doc.get());
}

// ---- Status ---------------------------------------------------------------------

void Doc::drop_status(std::u16string_view details) {
    // Logs only on the change from ZRV to non-ZRV, so repeated drops record one event.
    if (!zrvStatus_) return;
    zrvStatus_ = false;
    send_event(u"Dropping ZRV Status", details);
}

void Doc::first_modification(std::u16string_view details) {
    // Logs once per unmodified period, and only after the document is ready. An edit after a save
    // logs and clears unmodified_, and later edits are silent. During a save, the first edit also
    // sets modifiedDuringSave_, which keeps the status reading "modified" after AfterSave resets
    // unmodified_.
    if (!documentReady_) return;
    if (modifiedDuringSave_ || !(unmodified_ || saving_)) return;
    unmodified_ = false;
    presentationUnmodified_ = false;
    if (saving_) modifiedDuringSave_ = true;
    send_event(u"First Modification", details);
}

void Doc::first_presentation_modification(std::u16string_view details) {
    // Also logs once; first_modification clears this flag too, so a data change counts as a
    // presentation change.
    if (!presentationUnmodified_) return;
    presentationUnmodified_ = false;
    send_event(u"First Presentation Modification", details);
}

ZEM::String Doc::zrv_status_text() const { return text(zrvStatus_ ? ids::kZrvDocument : ids::kNonZrvDocument); }

ZEM::String Doc::signature_status_text() const {
    switch (signatureStatus_) {
        case kSignatureOK: return ZEM::String(u"Signature: OK");
        case kSignatureAnomalies: return ZEM::String(u"Signature: anomalies");
        case kSignatureCheckFailed: return ZEM::String(u"Signature Check Failed");
        case kUnsigned: return ZEM::String(u"Unsigned");
        case kSignatureCheckSkipped: return ZEM::String(u"Signature Check Skipped");
        default: return ZEM::String();
    }
}

ZEM::String Doc::modification_status_text() const {
    // "Never saved" takes precedence; otherwise either modification flag reads as modified.
    if (neverSaved_) return text(ids::kNeverSaved);
    return text(!unmodified_ || modifiedDuringSave_ ? ids::kModified : ids::kUnmodified);
}

ZEM::String Doc::status_text() {
    // Joins the three parts with commas, for example the ZRV text, then the modification text,
    // then "Unsigned".
    std::u16string s(zrv_status_text().view());
    s.append(u", ").append(modification_status_text().view()).append(u", ").append(signature_status_text().view());
    return ZEM::String(s);
}

// ---- Status record --------------------------------------------------------------

void Doc::load_status_record(IStream* stream) {
    // The dirty flag is cleared whatever the stream holds.
    settingsDirty_ = false;
    // Written without the stream header, but a record that has one reads too.
    DWORD status = 0;
    StorageBinIStreamLite in(stream);
    DWORD version = in.read_u32();
    if (in.good() && (version == kOldStatusRecordVersion || version == kStatusRecordVersion)) {
        // An unknown version or a short read leaves status at 0, which means non-ZRV.
        status = in.read_u32();
        if (!in.good()) status = 0;
    }
    // Only a container file with the marker, before open_check runs, takes the stored status.
    if (!trustStoredStatus_) return;
    zrvStatus_ = status != 0;
    if (zrvStatus_)
        send_event(u"Loading a ZRV Document", u"Loading a ZRV document.");
    else
        send_event(u"Loading a Non-ZRV Document", u"Loading a non-ZRV document.");
}

void Doc::save_status_record(IStream* stream, bool clearDirty) {
    // AfterSave commits the save only when the host asked to clear the dirty state here.
    realSave_ = clearDirty;
    if (com::Ptr<ITarLockbytes> container = container_of(stream)) {
        // The requests go to the container, which signs at Finish.
        for (const Request& r : requests_)
            if (HRESULT hr = container->AddSignatureRequest(r.provider.get(), r.request.get(), r.header.get());
                FAILED(hr))
                throw ZEM::XZEM(ZEM::String(u"The signature request could not be handed to the signed file."),
                                static_cast<std::uint32_t>(hr));
        // The container now holds the requests. save_history reads their headers back from it.
        requests_.clear();
    } else if (dataSave_) {
        // A plain save of the document's data cannot keep ZRV status, so the user must agree
        // first.
        if (zrvStatus_) {
            int answer = ui::MessageBoxW(static_cast<ui::HWND>(main_window()), text(ids::kPlainSaveQuestion).c_str(),
                                         text(ids::kCaptionPlainSave).c_str(), ui::MB_YESNO | ui::MB_ICONEXCLAMATION);
            // Throws before drop_status, so a refusal leaves status and display untouched.
            if (answer != ui::IDYES)
                throw XZRVAbortTheSave(
                    ZEM::String(u"The save was aborted, at the user's request,\nto preserve the ZRV status of the document."),
                    ZEM::ZEM_E_SAVEABORTED);
        }
        drop_status(u"Saving as non-ZRV document.");
        signatureStatus_ = kUnsigned;
        displayedHistory_ = ZEM::String();
        displayed_ = SignatureInfo{};
    }
    StorageOutStreamBuf buffer;
    std::uint32_t state = buffer.attach(stream);
    ZEM::BinOStream out(&buffer);
    // Writes exactly eight bytes, matching GetSizeMax. Any stream failure becomes
    // STG_E_WRITEFAULT.
    if (state != ZEM::kStreamGood || !out.write_u32(kStatusRecordVersion) || !out.write_u32(zrvStatus_ ? 1 : 0) ||
        !out.flush())
        throw ZEM::XHResult(STG_E_WRITEFAULT);
    settingsDirty_ = false;
}

// ---- Signature history ------------------------------------------------------------

void Doc::load_history(IStream* stream) {
    // The old history is discarded before reading, so a failed read leaves the document with none.
    dataDirty_ = false;
    history_.clear();
    currentHeaders_.clear();
    SignatureHistory h;
    try {
        h = read_history(stream);
    } catch (const std::exception& e) {
        // The data stays readable; only the claim to a complete record is gone,
        // as with a damaged status record.
        ZEM::boot_log(u"The signature history could not be read: " + sys::utf8_to_utf16(e.what()));
        drop_status(u"The signature history could not be read.");
        return;
    }
    // Past signatures and the headers of the current signatures are kept apart.
    for (const Bytes& b : h.history) history_.push_back(make_blob(b));
    for (const Bytes& b : h.headers) currentHeaders_.push_back(make_blob(b));
}

void Doc::save_history(IStream* stream, bool) {
    // Only a document data save writes the history; other saves leave the stream unwritten.
    if (!dataSave_) return;
    com::Ptr<ITarLockbytes> container = container_of(stream);
    SignatureHistory h;
    // A plain save writes an empty history. Only a container save carries signatures forward.
    if (container) {
        // Order: earlier history first, then the signatures found in the container at open, then
        // the headers of this save's requests.
        for (const auto& b : history_) h.history.push_back(ZEM::blob_bytes(b.get()));
        for (const auto& e : verificationItems_) h.history.push_back(ZEM::blob_bytes(e.blob.get()));
        int count = 0;
        // Headers come from the container, to which save_status_record hands requests_ and then
        // empties it.
        if (FAILED(container->GetRequestCount(&count)))
            throw ZEM::XZEM(ZEM::String(u"Failed to obtain access to signature request"), ZEM::ZEM_E_GENERAL);
        for (int i = 0; i < count; ++i) {
            com::Ptr<ISignatureSign> provider;
            com::Ptr<IOpaqueSigBlob> request, header;
            if (FAILED(container->GetRequest(i, provider.put(), request.put(), header.put())))
                throw ZEM::XZEM(ZEM::String(u"Failed to obtain access to signature request"), ZEM::ZEM_E_GENERAL);
            h.headers.push_back(ZEM::blob_bytes(header.get()));
        }
    }
    // The dirty flag clears before writing; write failures propagate from write_history.
    dataDirty_ = false;
    write_history(stream, h);
}

void Doc::refuse_unreadable_history() const {
    // Builds the same lists save_history would write, from announced sizes, so the refusal happens
    // before any bytes are written.
    if (!dataSave_) return;  // only a document's save writes the history
    HistorySizes sizes;
    for (const auto& b : history_) sizes.history.push_back(announced_size(b.get()));
    for (const auto& e : verificationItems_) sizes.history.push_back(announced_size(e.blob.get()));
    for (const Request& r : requests_) sizes.headers.push_back(announced_size(r.header.get()));
    // history_fits decides against the limits named in the message. The message reports the byte
    // limit in MiB by shifting right 20 bits.
    if (history_fits(sizes)) return;
    using namespace ZEM::limits;
    throw XZRVAbortTheSave(
        ZEM::String(u"The document was not saved: its signature history would grow beyond what a ZRV document can "
                    u"hold (" +
                    decimal(kMaxHistoryBlobs) + u" signatures, " + decimal(kMaxHistoryTotalBytes >> 20) +
                    u" MiB in all), and the file would open without its ZRV status. The document and the file are "
                    u"as they were."),
        ZEM::ZEM_E_GENERAL);
}

// ---- Saves ----------------------------------------------------------------------

HRESULT Doc::BeforeSave(const OLECHAR* path, DWORD kind, DWORD documentType, IUnknown* fileClass) {
    // Resets every per-save flag and drops requests left over from an earlier save.
    saving_ = true;
    modifiedDuringSave_ = false;
    realSave_ = false;
    signedSave_ = false;
    requests_.clear();
    DWORD d = kHostDataDocument.get();
    // The history is written only when a data document is saved as a document. The status record
    // is also saved for the types and kinds tested on the next line.
    dataSave_ = documentType == d && kind == host_ids::kSaveKindDocument;
    statusSave_ = (kind == host_ids::kSaveKindDocument || kind == 4) && (documentType == d || documentType == d + 2);
    savePath_ = ZEM::String(path ? path : u"");
    // Both streams are registered at construction; marking them dirty makes the host save them.
    if (statusSave_) settingsDirty_ = true;
    if (dataSave_) dataDirty_ = true;
    // A target file class offering ITarLockbytesFileDescClass marks a signed save.
    if (fileClass && com::Ptr<IUnknown>(fileClass).query<ITarLockbytesFileDescClass>()) {
        signedSave_ = true;
        // Nobody is asked to sign a save that the earlier signatures alone make unreadable.
        refuse_unreadable_history();
        ZEM::String message(kNoSignaturePrepared);
        HRESULT r = prepare_signatures(message);
        // A user abort keeps ZEM_E_SAVEABORTED. Any other failure, or no requests, aborts with the
        // provider's text or the default message.
        if (r == E_ABORT) throw XZRVAbortTheSave(message, ZEM::ZEM_E_SAVEABORTED);
        if (FAILED(r) || requests_.empty()) throw XZRVAbortTheSave(message, ZEM::ZEM_E_GENERAL);
        // Checked again now that the new headers add to the history.
        refuse_unreadable_history();
    }
    return S_OK;
}

HRESULT Doc::prepare_signatures(ZEM::String& message) {
    // Cleared here so that only data supplied during this save reaches AfterSave.
    pending_ = SignatureInfo{};
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    std::vector<com::Ptr<ISignatureSign>> providers;
    DWORD count = 0;
    // Signature providers are asked in registration order; providers that fail to load are
    // skipped.
    if (manager && SUCCEEDED(manager->GetCategoryCount(&guids::CATID_SignatureProvider, &count)))
        for (DWORD i = 0; i < count; ++i) {
            com::Ptr<ISignatureSign> p;
            if (SUCCEEDED(manager->GetCategoryItem(&guids::CATID_SignatureProvider, i, ISignatureSign::iid,
                                                   p.put_void())) &&
                p)
                providers.push_back(p);
        }
    void* window = main_window();
    for (auto& provider : providers) {
        com::Ptr<IOpaqueSigBlob> request;
        IZEMString* error = nullptr;
        HRESULT hr = provider->RequestSignature(this, window, savePath_.rep(), request.put(), &error);
        // The first refused request ends preparation with its HRESULT, and the provider's error
        // text becomes the abort message.
        if (FAILED(hr)) {
            if (error) {
                message = ZEM::String(error);
                error->Release();
            }
            return hr;
        }
        if (error) error->Release();
        com::Ptr<IOpaqueSigBlob> header;
        // A provider whose header blob cannot be created or prepared is skipped without failing
        // the save.
        if (FAILED(provider->CreateSigBlob(header.put())) || !header) continue;
        if (FAILED(provider->PrepareSignature(request.get(), header.get()))) continue;
        requests_.push_back({provider, request, header});
        IZEMString* details = nullptr;
        // Each accepted request is logged with the provider's audit details, which may be empty.
        provider->GetAuditDetails(request.get(), header.get(), &details);
        ZEM::String detailText = details ? ZEM::String(details) : ZEM::String();
        if (details) details->Release();
        send_event(u"Intended Signature", detailText.view(), kSettingsLogSender.get());
    }
    // E_FAIL when no provider produced a request; BeforeSave then aborts.
    return requests_.empty() ? E_FAIL : S_OK;
}

HRESULT Doc::AfterSave(HRESULT result) {
    // Runs after every save, successful or not; requests and the path do not outlive it.
    saving_ = false;
    requests_.clear();
    savePath_ = ZEM::String();
    // Only a successful data save that cleared the dirty state counts as saving the document.
    if (dataSave_ && SUCCEEDED(result) && realSave_) {
        unmodified_ = true;
        presentationUnmodified_ = true;
        neverSaved_ = false;
        // A signed save also shows the signature data from pending_ and lifts the sampling block.
        if (signedSave_) {
            signatureStatus_ = kSignatureOK;
            displayed_ = pending_;
            samplingBlocked_ = false;
        }
    }
    // Clearing the per-save flags keeps stream saves outside a BeforeSave from acting as document
    // saves.
    dataSave_ = statusSave_ = signedSave_ = false;
    return S_OK;
}

HRESULT Doc::SetSignatureInfo(IZEMString* purpose, IZEMString* signer, IZEMString* signer2, IZEMString* timeStamp,
                              IZEMString* timeStamp2) {
    // A null string becomes an empty one, so every field of pending_ is set.
    auto copy = [](IZEMString* s) { return s ? ZEM::String(s) : ZEM::String(); };
    pending_ = SignatureInfo{copy(purpose), copy(signer), copy(signer2), copy(timeStamp), copy(timeStamp2)};
    return S_OK;
}

// ---- Message filter ---------------------------------------------------------------

HRESULT Doc::FilterMessage(IHXFMessage* message) {
    // Non-ZRV documents are not filtered. Ids whose top bit is clear always pass.
    if (!zrvStatus_ || !message) return S_OK;
    HostId id = 0;
    if (FAILED(message->GetId(&id))) return S_OK;
    if (static_cast<std::int32_t>(id) >= 0) return S_OK;
    MessageContext context;
    message->GetFlags(&context.flags);
    message->GetTargetType(&context.targetType);
    context.settingsType = kHostDataDocument.get() + 2;
    context.layoutType = kHostLayoutDocument.get();
    context.actionClass = kActionClass.get();
    context.actionContext = host_document();
    // Captureless, so it can serve as a plain function. It reports the host's current action type
    // and returns false when there is no action.
    context.currentActionType = [](void* host, HostId* type) {
        com::Ptr<IHXFAction> action;
        if (!host || FAILED(static_cast<IHXFDocument*>(host)->GetCurrentAction(action.put())) || !action) return false;
        return SUCCEEDED(action->GetType(type));
    };
    switch (classify_message(id, context)) {
        // A blocked operation is refused: S_FALSE after telling the user.
        case MessageClass::Blocked:
            ui::MessageBoxW(static_cast<ui::HWND>(main_window()), text(ids::kBlockedOperation).c_str(),
                            text(ids::kCaptionBlocked).c_str(), ui::MB_ICONERROR | ui::MB_TASKMODAL);
            return S_FALSE;
        // Counts as a data edit but is allowed.
        case MessageClass::DataModification:
            first_modification(u"");
            return S_OK;
        case MessageClass::Allowed:
        case MessageClass::AllowedSave:
            return S_OK;
        case MessageClass::Unknown:
            break;
    }
    // Unknown ids in this range pass without notice.
    if (id >= 0x800C0000 && id <= 0x800CFFFF) return S_OK;
    char hex[16];
    // Prints the id as lower-case hex; eight digits and the terminator fit in 16 bytes. For
    // example, 0x80120034 is shown as "(id = 0x80120034)".
    std::snprintf(hex, sizeof hex, "%x", id);
    std::u16string t(text(ids::kUnknownEvent).view());
    t += u"(id = 0x" + std::u16string(hex, hex + std::strlen(hex)) +
         u").  Please report this to Morvane support (support@morvane.com) so that ZRV Client can be updated.";
    ui::MessageBoxW(static_cast<ui::HWND>(main_window()), t.c_str(), text(ids::kCaptionClient).c_str(),
                    ui::MB_ICONINFORMATION | ui::MB_TASKMODAL);
    // Any other unknown message is reported to the user and refused.
    return E_FAIL;
}

// ---- Host events ------------------------------------------------------------------

void Doc::on_action(IUnknown*, std::uintptr_t how, void* data) {
    // Only ZRV documents log actions; the two internal action types are skipped below.
    if (!zrvStatus_ || !data) return;
    auto* action = static_cast<IHXFAction*>(data);
    HostId type = 0;
    com::Bstr name, detail;
    action->GetType(&type);
    action->GetName(name.put());
    action->GetDetailText(detail.put());
    if (type == kActionClass.get() + action_types::kInternal1 || type == kActionClass.get() + action_types::kInternal2)
        return;
    std::u16string what(name.view());
    // Undo and redo get their own wording, for example "Undoing Cut.".
    if (how == kActionUndone)
        what = std::u16string(ZEM::format(u"Undoing %1.", ZEM::String(what)).view());
    else if (how == kActionRedone)
        what = std::u16string(ZEM::format(u"Redoing %1.", ZEM::String(what)).view());
    // Action names and details come from outside: escaped and split CDATA.
    std::u16string details = u"<event-detail name=\"Summary\">";
    details += ZEM::escape_xml(u"Action: " + what);
    details += u"</event-detail><event-detail name=\"Details\">";
    details += cdata_section(u"Action details: \n\n" + std::u16string(detail.view()));
    details += u"</event-detail>";
    // first_modification logs these details only for the first change in an unmodified period.
    first_modification(details);
}

void Doc::on_ready(IUnknown*, std::uintptr_t, void* data) {
    IHXFDocument* host = host_document();
    // Ready events for other documents are ignored. Until this one is ready, first_modification
    // logs nothing.
    if (host && data == static_cast<void*>(host)) documentReady_ = true;
}

void Doc::on_modified(IUnknown*, std::uintptr_t flag, void*) {
    if (flag) first_modification(u"Document modifed.");
}

// Channel numbers are shown from 1, so channel 0 appears as "1". A null title reads as empty.
void Doc::on_channel_title(IUnknown*, std::uintptr_t channel, void* title) {
    if (!unmodified_period()) return;
    ZEM::String t(static_cast<const char16_t*>(title) ? static_cast<const char16_t*>(title) : u"");
    ZEM::String s = ZEM::format(text(ids::kChannelTitleChanged).view(), static_cast<unsigned long>(channel) + 1, t);
    first_modification(cdata_section(s.view()));
}

void Doc::on_channel_enabled(IUnknown*, std::uintptr_t channel, void* value) {
    if (!unmodified_period()) return;
    // A null value counts as disabled.
    bool on = value && *static_cast<const DWORD*>(value) != 0;
    ZEM::String s = ZEM::format(text(ids::kChannelEnabledChanged).view(), static_cast<unsigned long>(channel) + 1,
                                ZEM::String(on ? u"1" : u"0"));
    first_modification(cdata_section(s.view()));
}

void Doc::on_speed(IUnknown*, std::uintptr_t, void* speed) {
    if (!unmodified_period() || !speed) return;
    ZEM::String s = ZEM::format(text(ids::kSpeedChanged).view(), ZEM::String(number_text(*static_cast<const double*>(speed))));
    first_modification(cdata_section(s.view()));
}

void Doc::on_channel_display(IUnknown*, std::uintptr_t channel, void*) {
    if (!unmodified_period()) return;
    ZEM::String s = ZEM::format(text(ids::kChannelDisplayChanged).view(), static_cast<unsigned long>(channel) + 1);
    first_modification(cdata_section(s.view()));
}

// Display settings change only the presentation, not the data.
void Doc::on_display_settings(IUnknown*, std::uintptr_t, void*) {
    if (!unmodified_period()) return;
    first_presentation_modification(cdata_section(text(ids::kDisplaySettingsChanged).view()));
}

void Doc::on_drop_everything(IUnknown*, std::uintptr_t, void*) {
    // Marks both kinds of modification and logs a failed signature check before dropping status,
    // so the log shows them in that order.
    if (!zrvStatus_) return;
    first_modification(u"");
    first_presentation_modification(u"");
    send_event(u"Signature Check Failed", u"");
    drop_status(u"");
}

void Doc::on_query(IUnknown*, std::uintptr_t argument, void* data) {
    // The outputs are zeroed first, so a non-ZRV document answers 0. The argument is taken as the
    // query object.
    auto* query = static_cast<HostEventQuery*>(data);
    if (!query) return;
    query->output = 0;
    query->result = 0;
    auto* object = reinterpret_cast<IHXFEventQuery*>(argument);
    if (zrvStatus_ && object) {
        DWORD discarded = 0;
        query->result = object->Answer(&discarded);
    }
}

void Doc::on_ignored(IUnknown*, std::uintptr_t, void*) {}

void Doc::on_invalid_drop(HostId) {
    // Clears status directly, so its own event is the only one logged.
    if (!zrvStatus_) return;
    send_event(u"*** INVALID ZRV DROP ***",
               u"A special test/debug version of ZRV demoted a document to non-ZRV status, it is invalid");
    zrvStatus_ = false;
}

void Doc::enable_invalid_drop(HostId, IHXFCommandEnabler* enabler) {
    // The test command is available only while the document is ZRV.
    if (enabler) enabler->SetEnabled(zrvStatus_ ? 0xFFFF : 0);
}

// ---- Sampling -----------------------------------------------------------------------

HRESULT Doc::MaySamplingStart(IZEMString** text, std::int32_t* value) {
    // Sampling is refused only when both blocked and ZRV; value is 0 on refusal and -1 when
    // allowed.
    if (text) *text = nullptr;
    if (samplingBlocked_ && zrvStatus_) {
        show_sampling_blocked(static_cast<ui::HWND>(main_window()));
        if (value) *value = 0;
        return static_cast<HRESULT>(ZEM::ZEM_E_SAMPLING);
    }
    if (value) *value = -1;
    return S_OK;
}

HRESULT Doc::SamplingStarted() { return S_OK; }

HRESULT Doc::DataBlockStarted(const void*, BOOL recording) {
    // Only a recording block counts as adding data.
    if (recording) first_modification(u"Adding data to the document");
    IHXFDocument* host = host_document();
    DWORD blocks = 0, channels = 0;
    // Fails when the host cannot report its block or channel count.
    if (!host || FAILED(host->GetBlockCount(&blocks)) || FAILED(host->GetChannelCount(&channels))) return E_FAIL;
    return S_OK;
}

HRESULT Doc::SamplesArrived(DWORD) {
    first_modification(u"Adding data to the document");
    return S_OK;
}

HRESULT Doc::DataBlockEnded() {
    // Held block data is let go at the end of each block.
    release_block_data();
    return S_OK;
}

HRESULT Doc::SamplingStopped() { return S_OK; }

// Document-level answers come from this document's state.
void Doc::enable_status_item(HostId id, IHXFCommandEnabler* enabler) { answer(enabler, document_item(*this, status_item_of(id))); }

// ---- Document class ------------------------------------------------------------------

Hxf::EventTable& DocClass::event_table() {
    // The same seven status items are also answered at class level, from class_item.
    static Hxf::EventEntry entries[] = {
        Hxf::on_event<DocClass, &DocClass::on_main_frame>(host_ids::kEventMainFrameCreated),
        Hxf::on_enable<DocClass, &DocClass::enable_status_item>(&status_item<1>),
        Hxf::on_enable<DocClass, &DocClass::enable_status_item>(&status_item<2>),
        Hxf::on_enable<DocClass, &DocClass::enable_status_item>(&status_item<3>),
        Hxf::on_enable<DocClass, &DocClass::enable_status_item>(&status_item<4>),
        Hxf::on_enable<DocClass, &DocClass::enable_status_item>(&status_item<5>),
        Hxf::on_enable<DocClass, &DocClass::enable_status_item>(&status_item<6>),
        Hxf::on_enable<DocClass, &DocClass::enable_status_item>(&status_item<7>),
        Hxf::end_of_table(),
    };
    static Hxf::EventTable table(entries);
    return table;
}

DocClass::DocClass() : HxfDocumentClass<Doc>(u"ZRV Document", nullptr, guids::GUID_ZRVDocClass, 0, 0, 1) {}

DocClass::~DocClass() = default;

void* DocClass::extra_interface(REFIID riid) {
    if (com::implements<IObserver>(riid)) return static_cast<IObserver*>(this);
    return HxfDocumentClass::extra_interface(riid);
}

// Any exception from a handler becomes E_FAIL instead of crossing into the host.
HRESULT DocClass::Notify(IUnknown* source, HostId eventId, std::uintptr_t argument, void* data) {
    try {
        dispatch_event(eventId, source, argument, data);
    } catch (const std::exception&) {
        return E_FAIL;  // a frame without the band is still a working frame
    }
    return S_OK;
}

void DocClass::on_main_frame(IUnknown*, std::uintptr_t frame, void*) {
    // Creates the toolbar only once. toolbar_ is set only after create() returns, so a failed
    // creation leaves it empty and a later frame event tries again.
    if (toolbar_ || !frame) return;
    auto bar = std::make_unique<ZRVToolBar>(reinterpret_cast<ui::HWND>(frame));
    bar->create();
    toolbar_ = std::move(bar);
}

void DocClass::enable_status_item(HostId id, IHXFCommandEnabler* enabler) { answer(enabler, class_item(status_item_of(id))); }

}  // namespace ZRV
