/*
 * Doc is the audit-log side of a host document. It turns host notifications, such as actions,
 * macros, device messages, sampling, saves, and session lock and unlock, into event texts handed
 * to record_event. An event goes straight into the EventLog2 once on_ready has started a session
 * and holdBack_ does not stop it; otherwise it waits in pending_ until on_ready or AfterSave
 * replays it. Two PersistStream objects carry the settings and data streams, and load_data relies
 * on the storedVersion_ that load_settings reads. DocClass finds a document's Doc through Doc::of
 * and queues events for documents that have none yet.
 */
#include "annalix/doc.h"

#include "annalix/rit.h"
#include <new>
#include <stdexcept>

#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>

#include "annalix/config_analysis.h"
#include "annalix/errors.h"
#include "annalix/event_texts.h"
#include "annalix/resource.h"
#include "annalix/rit.h"
#include "annalix/view.h"
#include "framework/exceptions.h"
#include "framework/format.h"
#include "platform/com/guid.h"
#include "platform/sys/codepage.h"
#include "platform/sys/session_notify.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"

namespace Annalix {

namespace {
// Numeric host identifiers for these GUIDs; the command and event identifiers below are offsets
// added to them.
const Hxf::HostIdOf kOwnClass(guids::GUID_AnnalixDocClass);
const Hxf::HostIdOf kSettingsLogSender(guids::GUID_SettingsLogSender);
const Hxf::HostIdOf kDocumentEvents(guids::GUID_HostDocumentEvents);
const Hxf::HostIdOf kHardwareEvents(guids::GUID_HostHardwareEvents);
const Hxf::HostIdOf kHostActions(guids::GUID_HostActionClass);
const Hxf::HostIdOf kDataDocumentType(guids::GUID_HostDataDocumentClass);
// The host's own action whose done notification is not recorded.
constexpr DWORD kUnrecordedAction = host_ids::action_types::kInternal1;
// Bits tested on BeforeSave's `kind` argument.
constexpr DWORD kWholeFile = 8, kNativeOrSettingsKinds = 4 | 8;

ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

// The document's commands: the class's identifier plus the command number.
template <DWORD Number>
HostId command() {
    // A command's identifier is the class identifier plus its number, so each document class has
    // its own command range.
    return kOwnClass.get() + Number;
}

template <DWORD Offset>
HostId document_event() {
    return kDocumentEvents.get() + Offset;
}
template <DWORD Offset>
HostId hardware_event() {
    return kHardwareEvents.get() + Offset;
}

// Null when there is no application object or the host leaves the pointer unset.
ui::HWND main_window() {
    void* w = nullptr;
    if (IHXFApplication* app = Hxf::application()) app->GetMainWindow(&w);
    return static_cast<ui::HWND>(w);
}

std::u16string bstr_text(const com::Bstr& b) { return std::u16string(b.view()); }

// Null for a null host, and also when the host document does not offer the details interface.
com::Ptr<IHXFDocumentDetails> details_of(IHXFDocument* host) {
    return host ? com::Ptr<IHXFDocument>(host).query<IHXFDocumentDetails>() : nullptr;
}

// The braced GUID the host numbered with a host identifier's high half.
std::u16string guid_text_of(HostId id) {
    // The registry is asked for the GUID registered under the identifier's upper 16 bits.
    if (auto lookup = com::Ptr<IUnknown>(Hxf::guid_registry()).query<IHXFGuidLookup>()) {
        GUID g{};
        if (SUCCEEDED(lookup->GetGuid(id >> 16, &g))) return com::guid_registry_text(g);
    }
    // Said plainly rather than naming a GUID that is not the device's.
    char b[32];
    // All eight hex digits of the whole identifier: 0x12340005 gives "unknown (0x12340005)".
    std::snprintf(b, sizeof b, "unknown (0x%08X)", static_cast<unsigned>(id));
    // snprintf wrote ASCII only here, so each byte widens to one char16_t unchanged.
    return std::u16string(b, b + std::char_traits<char>::length(b));
}

}  // namespace

DWORD own_sender() { return kOwnClass.get(); }
DWORD settings_log_sender() { return kSettingsLogSender.get(); }
// The own class identifier with bit 8 set; senders are compared by equality in record_event and
// DocClass::AddEvent.
DWORD device_message_sender() { return kOwnClass.get() | 8; }

// The hidden window that hears of the desktop session's lock and unlock and
// records them on the document's thread.
class SessionChangeLogger {
public:
    // The window procedure calls into owner_ and runs on the thread that owns the window. It
    // records only lock and unlock, and answers every session-change message with 0.
    explicit SessionChangeLogger(Doc* owner) : owner_(owner) {
        window_ = ui::CreateWindowExW(0, u"AnnalixSessionChange", u"", ui::WS_CHILD, main_window(), 0,
                                      [this](ui::HWND h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
                                          if (m == sys::WM_WTSSESSION_CHANGE) {
                                              if (w == static_cast<ui::WPARAM>(sys::SessionChange::Lock))
                                                  owner_->session_changed(true);
                                              else if (w == static_cast<ui::WPARAM>(sys::SessionChange::Unlock))
                                                  owner_->session_changed(false);
                                              return 0;
                                          }
                                          return ui::DefWindowProcW(h, m, w, l);
                                      });
        // Without a window nothing is registered, and cookie_ stays 0, so the destructor has
        // nothing to unregister.
        if (!window_) return;
        // Reported on another thread: only the message crosses over.
        ui::HWND target = window_;
        // The callback captures only the window handle, not this, and posts rather than sends, so
        // session_changed runs when the window's thread dispatches the message.
        cookie_ = sys::register_session_notification([target](sys::SessionChange c) {
            ui::PostMessageW(target, sys::WM_WTSSESSION_CHANGE, static_cast<ui::WPARAM>(c), 0);
        });
    }
    // First no new notifications, then the procedure that reaches owner_ is detached, and only
    // then is the window destroyed.
    ~SessionChangeLogger() {
        if (cookie_) sys::unregister_session_notification(cookie_);
        if (window_) {
            ui::SetWindowProc(window_, {});
            ui::DestroyWindow(window_);
        }
    }

private:
    Doc* owner_;
    ui::HWND window_ = nullptr;
    std::uint32_t cookie_ = 0;
};

// The two stream objects the document hands to the host. They outlive the
// document if the host keeps them; then they do nothing.
template <bool Settings>
class PersistStream : public com::Object<IPersistStream> {
public:
    explicit PersistStream(Doc* owner) : owner_(owner) {}
    // Called by Doc's destructor. From then on IsDirty answers S_FALSE, and Load and Save answer
    // E_FAIL without touching the document.
    void forget_owner() { owner_ = nullptr; }

    HRESULT GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = guids::GUID_AnnalixDocClass;
        return S_OK;
    }
    HRESULT IsDirty() override {
        if (!owner_) return S_FALSE;
        // S_OK tells the host the stream needs writing; the template argument picks which modified
        // flag is asked.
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
    // Turns every exception from a load or save into an HRESULT so none crosses the COM boundary.
    // An XZEM that carries a success code still reports E_FAIL.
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

// Separate final types, so each stream object's template argument is fixed for its whole life.
class PersistStreamSettings final : public PersistStream<true> {
    using PersistStream::PersistStream;
};
class PersistStreamData final : public PersistStream<false> {
    using PersistStream::PersistStream;
};

// ---- Doc ----

Hxf::EventTable& Doc::event_table() {
    // Built once; each of the four commands has a command handler and an enable handler, and
    // end_of_table closes the list. The closing event is handled by on_subscribed.
    static Hxf::EventEntry entries[] = {
        Hxf::on_event<Doc, &Doc::on_ready>(host_ids::kEventDocumentReady),
        Hxf::on_event<Doc, &Doc::on_action>(&document_event<host_ids::doc_events::kAction>),
        Hxf::on_event<Doc, &Doc::on_action_failed>(&document_event<host_ids::doc_events::kActionFailed>),
        Hxf::on_event<Doc, &Doc::on_subscribed>(&document_event<host_ids::doc_events::kClosing>),
        Hxf::on_event<Doc, &Doc::on_macro_started>(&document_event<host_ids::doc_events::kMacroStarted>),
        Hxf::on_event<Doc, &Doc::on_macro_ended>(&document_event<host_ids::doc_events::kMacroEnded>),
        Hxf::on_event<Doc, &Doc::on_saved_while_sampling>(&document_event<host_ids::doc_events::kSavedWhileSampling>),
        Hxf::on_event<Doc, &Doc::on_device_message>(&document_event<host_ids::doc_events::kDeviceMessage>),
        Hxf::on_event<Doc, &Doc::on_input_hardware_changed>(&hardware_event<host_ids::hardware_events::kInputChanged>),
        Hxf::on_command<Doc, &Doc::on_help_command>(&command<kHelpCommand>),
        Hxf::on_enable<Doc, &Doc::enable_command>(&command<kHelpCommand>),
        Hxf::on_command<Doc, &Doc::on_view_command>(&command<kViewCommand>),
        Hxf::on_enable<Doc, &Doc::enable_command>(&command<kViewCommand>),
        Hxf::on_command<Doc, &Doc::on_add_entry_command>(&command<kAddEntryCommand>),
        Hxf::on_enable<Doc, &Doc::enable_command>(&command<kAddEntryCommand>),
        Hxf::on_command<Doc, &Doc::on_idle_command>(&command<kIdleCommand>),
        Hxf::on_enable<Doc, &Doc::enable_command>(&command<kIdleCommand>),
        Hxf::end_of_table(),
    };
    static Hxf::EventTable table(entries);
    return table;
}

void Doc::on_help_command(HostId) {
    if (IHXFApplication* app = Hxf::application())
        app->ShowHelp(u"", u"Annalix.chm::assets\\html\\english\\pc\\AnnalixIntro1.htm");
}

void Doc::on_view_command(HostId) {
    try {
        open_view(*this);
    } catch (const ZEM::XZEM&) {
        // Already in the boot log; the view simply did not open.
    }
}

void Doc::on_add_entry_command(HostId) {
    void* main = nullptr;
    if (IHXFApplication* app = Hxf::application()) app->GetMainWindow(&main);
    try {
        AddEntryDialog(static_cast<ui::HWND>(main), *this);
    } catch (const ZEM::XZEM&) {
        // Already in the boot log; the entry was not recorded.
    }
}

void Doc::enable_command(HostId, IHXFCommandEnabler* enabler) {
    // All four commands share this handler and are always enabled whenever an enabler is passed.
    if (enabler) enabler->SetEnabled(0xFFFF);
}

Doc::Doc(Hxf::HxfDocumentClassBase* owner, IHXFDocument* hostDocument, DWORD creationFlags)
    : HxfDocument(owner, hostDocument), creationFlags_(creationFlags) {
    // The streams and the lock logger exist before anything can be recorded. During construction
    // logs_ is still null, so any event, including one from the creation form below, goes to
    // pending_.
    name_ = ZEM::String(u"Annalix Document");
    settingsStream_ = com::make<PersistStreamSettings>(this);
    dataStream_ = com::make<PersistStreamData>(this);
    sessionLogger_ = std::make_unique<SessionChangeLogger>(this);
    active_ = true;
    if (creationFlags_ & host_ids::kCreateFromSettingsFile) required_information(u"create");
    // Without a host document no streams, hooks, sink or event subscription are registered.
    if (!hostDocument) return;
    // A document read from a file gets its streams back: the host loads what it holds of them.
    com::Ptr<IStorage> storage;
    // Streams are registered only when the host has storage; otherwise both flags stay false and
    // EnsureStored retries later.
    if (SUCCEEDED(hostDocument->GetStorage(storage.put())) && storage) {
        // A stream that is not registered now is offered again when the document is stored.
        settingsRegistered_ = Hxf::registered(hostDocument->RegisterStream(kSettingsStreamName, 0, settingsStream_.get()),
                                              u"The audit log's settings stream");
        dataRegistered_ = Hxf::registered(hostDocument->RegisterStream(kDataStreamName, 1, dataStream_.get()),
                                          u"The audit log's data stream");
    }
    // Only the message hook's result is kept; on_detach uses it to decide whether to unregister
    // both the hook and the data sink.
    hookRegistered_ = Hxf::registered(hostDocument->RegisterMessageHook(this), u"The audit log's message hook");
    Hxf::registered(hostDocument->RegisterDataSink(this), u"The audit log's sampling sink");
    // The result is only logged by Hxf::registered; the document works on without the
    // subscription.
    Hxf::registered(subscribe(com::Ptr<IHXFDocument>(hostDocument).query<IObservable>().get()),
                    u"The audit log's document events");
}

// The lock logger stops first so no late lock event reaches a half-destroyed Doc. The streams
// forget their owner because the host may keep them.
Doc::~Doc() {
    stop_session_logger();
    settingsStream_->forget_owner();
    dataStream_->forget_owner();
    logs_.reset();
    pending_.clear();
}

void Doc::stop_session_logger() { sessionLogger_.reset(); }

// Leaves the Doc alive but deaf: no lock events, no hook or sink callbacks. Events already waiting
// in pending_ are dropped.
void Doc::on_detach() {
    // A closed document records nothing more, lock and unlock included.
    stop_session_logger();
    if (IHXFDocument* host = host_document(); host && hookRegistered_) {
        host->UnregisterMessageHook(this);
        host->UnregisterDataSink(this);
    }
    hookRegistered_ = false;
    release_block_data();
    pending_.clear();
}

void* Doc::extra_interface(REFIID riid) {
    if (com::implements<IMessageHook>(riid)) return static_cast<IMessageHook*>(this);
    if (com::implements<IOnlineDataSink>(riid)) return static_cast<IOnlineDataSink*>(this);
    if (com::implements<IAnnalixLogText>(riid)) return static_cast<IAnnalixLogText*>(this);
    if (com::implements<IAnnalixExport>(riid)) return static_cast<IAnnalixExport*>(this);
    if (com::implements<IHXFSaveParticipant>(riid)) return static_cast<IHXFSaveParticipant*>(this);
    return HxfDocument::extra_interface(riid);
}

// Goes to the top-level document, or falls back to the given one when that lookup fails. It then
// asks for the extension document registered under own_sender, and returns null when there is none
// or it is not a Doc.
Doc* Doc::of(IHXFDocument* hostDocument) {
    if (!hostDocument) return nullptr;
    com::Ptr<IHXFDocument> top;
    if (FAILED(hostDocument->GetTopLevelDocument(top.put())) || !top) top = com::Ptr<IHXFDocument>(hostDocument);
    com::Ptr<ICustomDocument> doc;
    if (FAILED(top->GetExtensionDocument(own_sender(), ICustomDocument::iid, doc.put_void())) || !doc)
        return nullptr;
    return dynamic_cast<Doc*>(doc.get());
}

// Created on first use; load_settings may already have replaced it.
EventLog2& Doc::ensure_logs() {
    if (!logs_) logs_ = std::make_unique<EventLog2>(this);
    return *logs_;
}

// A newly registered stream is marked modified, so IsDirty answers S_OK and the host writes it on
// this store.
void Doc::EnsureStored() {
    IHXFDocument* host = host_document();
    if (!host) return;
    // A stream the host refused stays unregistered, so the next store tries again.
    if (!settingsRegistered_ && Hxf::registered(host->RegisterStream(kSettingsStreamName, 0, settingsStream_.get()),
                                                u"The audit log's settings stream")) {
        settingsRegistered_ = true;
        settingsModified_ = true;
    }
    if (!dataRegistered_ && Hxf::registered(host->RegisterStream(kDataStreamName, 1, dataStream_.get()),
                                            u"The audit log's data stream")) {
        dataRegistered_ = true;
        dataModified_ = true;
    }
}

// Goes straight into the log only with a live session and either no hold-back or a nonzero sender.
// During a save, a lock event (sender 0) is queued, while a device message is recorded at once.
// Settings-log senders are also copied into the settings log.
void Doc::record_event(const ZEM::String& eventText, DWORD sender) {
    if ((!holdBack_ || sender != 0) && logs_ && logs_->tree() && logs_->current_session()) {
        logs_->AddEventNow(eventText, sender);
        if (sender == settings_log_sender()) logs_->settings_log().AddEventNow(eventText, sender);
        return;
    }
    // Queued with the time it happened, so a later replay keeps the original order and timestamps.
    pending_.push(host_document(), {eventText, sender, time_now()});
}

// Does nothing until a session exists. Items are popped only for this host document and keep their
// queued times; the settings-log copy is stamped now.
void Doc::replay(PendingEventQueue& queue) {
    if (!logs_ || !logs_->current_session()) return;
    PendingEventQueue::Item item;
    while (queue.pop(host_document(), item)) {
        logs_->AddEvent(item.text, item.time, item.sender);
        if (item.sender == settings_log_sender()) logs_->settings_log().AddEventNow(item.text, item.sender);
    }
}

// The flags are tested in this order, so an imported document is named "Open File Session" even
// when other flags are set too. A path ending in "\run.adi" gives "Open File Session (run.adi)".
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

// The session starts first and the file event is recorded second, so both come before the replayed
// events. The class's queue holds events sent before this Doc existed, so it is replayed ahead of
// the Doc's own.
void Doc::on_ready(IUnknown*, std::uintptr_t, void*) {
    try {
        ensure_logs().StartSession(session_name());
        file_event();
        holdBack_ = false;
        if (auto* cls = dynamic_cast<DocClass*>(owner())) replay(cls->pending());
        replay(pending_);
    } catch (const ZEM::XZEM&) {
        // Already in the boot log; the document goes on without this session.
    } catch (const std::bad_alloc&) {
        AnnalixMemoryError();
    }
}

// Recovered and new documents record no file event. Every other case records its name with the
// path and the file's MD5, hashed with a visible dialog.
void Doc::file_event() {
    const char16_t* name = nullptr;
    if (creationFlags_ & host_ids::kCreateImported) name = u"Import File Succeeded";
    else if (creationFlags_ & host_ids::kCreateFromSettingsFile) name = u"Open Settings File Succeeded";
    else if (creationFlags_ & (host_ids::kCreateRecovered | host_ids::kCreateNew)) return;
    else name = u"Open File Succeeded";
    com::Bstr path;
    if (host_document()) host_document()->GetFilePath(path.put());
    ZEM::String p(path.view());
    std::u16string details = u"File path: " + bstr_text(path) + u"\r\n\r\nMD5: ";
    details += file_checksum(p).view();
    record_event(cdata_event(name, details), settings_log_sender());
}

// The first successful sum is kept and returned for every later call, whatever path is passed. A
// failed hash leaves it empty, so the next call tries again.
ZEM::String Doc::file_checksum(const ZEM::String& path) {
    if (path.empty()) return {};
    if (fileChecksum_.empty()) {
        // Owned by the main window, so a dialog shows; -1 makes the file's own size the 100 %
        // mark.
        FileHasher hasher(main_window());
        ZEM::String sum;
        if (hasher.HashFile(path, sum, -1)) fileChecksum_ = sum;
    }
    return fileChecksum_;
}

// Does nothing when no form is configured for this trigger. Only a submitted form is recorded,
// with sender 0.
void Doc::required_information(const char16_t* trigger) {
    std::optional<std::u16string> path = FindTemplate(trigger);
    if (!path) return;
    void* main = nullptr;
    if (IHXFApplication* app = Hxf::application()) app->GetMainWindow(&main);
    ZEM::String name, text;
    bool submitted = false;
    // Nothing of a failed form run leaves the extension (it runs inside the
    // host's creation and sampling calls): the person is told, nothing is recorded.
    try {
        submitted = RunTemplate(static_cast<ui::HWND>(main), *path, name, text);
    } catch (const ZEM::XZEM& e) {
        TellFormFailed(static_cast<ui::HWND>(main), e.description().view());
    } catch (const std::bad_alloc&) {
        TellFormFailed(static_cast<ui::HWND>(main), AnnalixMemoryError().description().view());
    } catch (const std::exception& e) {
        TellFormFailed(static_cast<ui::HWND>(main), sys::utf8_to_utf16(e.what()));
    }
    if (submitted) record_event(plain_event(name.view(), text.view()), 0);
}

// Goes through record_event, so a lock during a save or load waits in pending_.
void Doc::session_changed(bool locked) {
    record_event(plain_event(locked ? u"Lock Computer" : u"Unlock Computer", u""), 0);
}

void Doc::add_user_entry(const ZEM::String& title, const ZEM::String& entry) {
    // The streams are registered and marked modified before the entry, so a manual entry is saved
    // with the document.
    EnsureStored();
    record_event(user_entry_event(title.view(), entry.view()), 0);
}

// ---- Host notifications ----

bool Doc::action_texts(std::uintptr_t how, IHXFAction* action, ZEM::String& name, ZEM::String& detail) {
    // Uses the host's current action when none was passed. Both texts must be readable, or nothing
    // is recorded.
    com::Ptr<IHXFAction> a(action);
    if (!a && host_document()) host_document()->GetCurrentAction(a.put());
    if (!a) return false;
    com::Bstr description, details;
    if (FAILED(a->GetName(description.put())) || FAILED(a->GetDetailText(details.put()))) return false;
    detail = ZEM::String(details.view());
    // A done action keeps its own name; undone uses the kUndo format, and anything else the kRedo
    // format.
    if (how == host_ids::kActionDone) {
        name = ZEM::String(description.view());
        return true;
    }
    name = ZEM::format(text(how == host_ids::kActionUndone ? ids::kUndo : ids::kRedo).view(), ZEM::String(description.view()));
    return true;
}

void Doc::on_action(IUnknown*, std::uintptr_t how, void* data) {
    auto* action = static_cast<IHXFAction*>(data);
    // Only the done notification of that one host action type is skipped; its undo and redo are
    // still recorded.
    if (how == host_ids::kActionDone && action) {
        HostId type = 0;
        if (SUCCEEDED(action->GetType(&type)) && type == kHostActions.get() + kUnrecordedAction) return;
    }
    ZEM::String name, detail;
    if (action_texts(how, action, name, detail)) record_event(cdata_event(name.view(), detail.view()), 0);
}

void Doc::on_action_failed(IUnknown*, std::uintptr_t how, void* data) {
    auto* failure = static_cast<const HostCommandFailure*>(data);
    ZEM::String name, detail;
    if (!failure || !action_texts(how, failure->action, name, detail)) return;
    // "Paste" becomes "Paste Failed"; a missing failure text gives empty details.
    ZEM::String failed = ZEM::format(u"%1 Failed", name);
    record_event(plain_event(failed.view(), failure->text ? std::u16string_view(failure->text) : std::u16string_view()), 0);
}

// Top-level documents are compared, so a macro run on a sub-document still counts as this
// document's.
bool Doc::macro_of_this_document(const HostMacro* macro) const {
    if (!macro || !macro->document || !host_document()) return false;
    com::Ptr<IHXFDocument> theirs, ours;
    if (FAILED(macro->document->GetTopLevelDocument(theirs.put())) || !theirs) theirs = com::Ptr<IHXFDocument>(macro->document);
    if (FAILED(host_document()->GetTopLevelDocument(ours.put())) || !ours) ours = com::Ptr<IHXFDocument>(host_document());
    return theirs.get() == ours.get();
}

void Doc::on_macro_started(IUnknown*, std::uintptr_t, void* data) {
    auto* macro = static_cast<const HostMacro*>(data);
    // An unnamed macro records nothing when it starts, though its end is recorded as "Macro
    // Ended".
    if (!macro_of_this_document(macro) || !macro->name || !*macro->name) return;
    std::u16string play = u"Play macro '" + std::u16string(macro->name) + u"'";
    record_event(plain_event(play, play + u"."), settings_log_sender());
}

void Doc::on_macro_ended(IUnknown*, std::uintptr_t, void* data) {
    auto* macro = static_cast<const HostMacro*>(data);
    if (!macro_of_this_document(macro)) return;
    if (!macro->name || !*macro->name) {
        record_event(plain_event(u"Macro Ended", u"Macro Ended"), settings_log_sender());
        return;
    }
    std::u16string play = u"Play macro '" + std::u16string(macro->name) + u"'";
    record_event(plain_event(play, play + u"."), settings_log_sender());
}

void Doc::on_saved_while_sampling(IUnknown*, std::uintptr_t, void* data) {
    auto* save = static_cast<const HostSaveWhileSampling*>(data);
    // Only saves with bit 1 of the flags are recorded. A position the host cannot convert keeps
    // BlockPosition's default.
    if (!save || !(save->flags & 1)) return;
    BlockPosition from, to;
    if (auto details = details_of(host_document())) {
        for (auto [position, out] : {std::pair{save->from, &from}, std::pair{save->to, &to}}) {
            DWORD block = 0, offset = 0;
            if (SUCCEEDED(details->GetBlockPosition(position, &block, &offset))) *out = {block, offset};
        }
    }
    record_event(save_whilst_sampling_event(from, to), settings_log_sender());
}

void Doc::on_device_message(IUnknown*, std::uintptr_t, void* data) {
    auto* m = static_cast<const HostDeviceMessage*>(data);
    if (!m) return;
    // An identifier of 0 gives empty device text.
    std::u16string device = m->device ? guid_text_of(m->device) : std::u16string();
    record_event(device_message_event(m->title ? m->title : u"", m->text ? m->text : u"", device, m->number, m->data,
                                      m->size),
                 device_message_sender());
}

void Doc::on_input_hardware_changed(IUnknown*, std::uintptr_t, void*) {
    // Bypasses record_event, so with no session the change is dropped rather than queued.
    if (!logs_ || !logs_->current_session()) return;
    logs_->AddEventNow(plain_event(u"Input Hardware Changed", u""), 0);
    ZEM::String now = time_now();
    // The same timestamp goes into both logs, so their configuration entries match.
    logs_->AddConfigurationInformation(now, u"Pods");
    logs_->settings_log().AddConfigurationInformation(now, u"Pods");
}

// ---- Sampling ----

HRESULT Doc::MaySamplingStart(IZEMString** text, std::int32_t* value) {
    // Never objects to sampling: no message, and -1 for the value.
    if (text) *text = nullptr;
    if (value) *value = -1;
    return S_OK;
}

HRESULT Doc::SamplingStarted() {
    sampling_ = true;
    // The form runs first, so its entry precedes "Start Sampling".
    required_information(u"recordStart");
    com::Bstr description;
    if (auto details = details_of(host_document())) details->GetSamplingDescription(description.put());
    record_event(plain_event(u"Start Sampling", description.view()), 0);
    return S_OK;
}

HRESULT Doc::DataBlockStarted(const void*, BOOL recording) {
    DWORD blocks = 0;
    IHXFDocument* host = host_document();
    // Without a host or a block count the host gets E_FAIL and no event is recorded.
    if (!host || FAILED(host->GetBlockCount(&blocks))) return E_FAIL;
    recording_ = recording != 0;
    if (recording_)
        record_event(plain_event(u"Begin Recording Data", u"Block " + sys::utf8_to_utf16(std::to_string(blocks + 1ull)) + u"\n"), 0);
    else
        record_event(plain_event(u"Begin Monitoring", u""), 0);
    return S_OK;
}

HRESULT Doc::DataBlockEnded() {
    IHXFDocument* host = host_document();
    DWORD blocks = 0, channels = 0;
    if (host) {
        host->GetBlockCount(&blocks);
        host->GetChannelCount(&channels);
    }
    std::vector<std::uint32_t> samples;
    // One count per channel; with no block data every count is 0.
    auto block = com::Ptr<IUnknown>(block_data()).query<IHXFBlockData>();
    for (DWORD i = 0; i < channels; ++i) {
        DWORD n = 0;
        if (block) block->GetSampleCount(i, &n);
        samples.push_back(n);
    }
    // Released after the counts are read, before the event is built.
    release_block_data();
    record_event(block_ended_event(recording_, blocks, samples), 0);
    return S_OK;
}

HRESULT Doc::SamplingStopped() {
    sampling_ = false;
    record_event(plain_event(u"Stop Sampling", u""), 0);
    return S_OK;
}

// ---- Saves ----

HRESULT Doc::BeforeSave(const OLECHAR* path, DWORD kind, DWORD documentType, IUnknown*) {
    // The settings document type is the data type's identifier plus 2.
    DWORD data = kDataDocumentType.get(), settings = data + 2;
    saveWholeNative_ = documentType == data && (kind & kWholeFile);
    saveNativeOrSettings_ = (kind & kNativeOrSettingsKinds) && (documentType == data || documentType == settings);
    // The streams are registered before the host writes, so the log goes into a native or settings
    // file.
    if (saveWholeNative_ || saveNativeOrSettings_) EnsureStored();
    savePath_ = ZEM::String(path ? std::u16string_view(path) : std::u16string_view());
    record_event(cdata_event(saveWholeNative_ ? u"Saving File" : u"Exporting File",
                             u"File path: " + std::u16string(savePath_.view())),
                 0);
    // Set after the "Saving" or "Exporting" event is recorded, so that event goes in at once.
    // Until AfterSave, events with sender 0 wait in pending_.
    holdBack_ = true;
    return S_OK;
}

HRESULT Doc::AfterSave(HRESULT result) {
    try {
        const char16_t* name;
        if (saveWholeNative_)
            name = SUCCEEDED(result) ? u"Save Succeeded" : result == E_ABORT ? u"Save Canceled by User" : u"Save Failed";
        else
            name = SUCCEEDED(result) ? u"Export Succeeded" : result == E_ABORT ? u"Export Canceled by User" : u"Export Failed";
        com::Bstr message;
        if (auto details = details_of(host_document())) details->GetSaveMessage(message.put());
        record_event(cdata_event(name, u"File path: " + std::u16string(savePath_.view()) + u"\n\n" + bstr_text(message)),
                     own_sender());
        // After a successful whole-file save, a new session starts, and the events held back
        // during the save are replayed into it.
        if (SUCCEEDED(result) && saveWholeNative_ && logs_) {
            com::Bstr title;
            if (host_document()) host_document()->GetTitle(title.put());
            logs_->StartSession(ZEM::String(u"Continued Session (" + bstr_text(title) + u")"));
        }
    } catch (const ZEM::XZEM&) {
        // In the boot log; the save itself is not affected.
    } catch (const std::bad_alloc&) {
        AnnalixMemoryError();
    }
    // Runs even when recording threw: the save flags reset, held events are replayed, and
    // hold-back ends.
    saveWholeNative_ = saveNativeOrSettings_ = false;
    replay(pending_);
    holdBack_ = false;
    return S_OK;
}

// ---- Storage ----

template <class F>
void Doc::guarded_load(F&& load) {
    // Left set on success; on_ready or AfterSave clears it. Until then only events with a nonzero
    // sender are recorded directly.
    holdBack_ = true;
    ZEM::String why;
    // Caught first so that its own description is shown rather than the generic invalid-log text.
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
    // PersistStream::run turns this into a failing HRESULT for the host.
    throw ZEM::XZEM(why, ZEM::ZEM_E_GENERAL);
}

namespace {
// Reads the records that follow the reader's position in the stream.
std::u16string records_after(ZEM::BinIStream& in, IStream* stream) {
    // The underlying IStream is moved to the reader's position before read_records reads from it
    // directly. A negative position or a failed seek throws.
    std::int64_t at = in.position();
    LARGE_INTEGER to = at;
    if (at < 0 || FAILED(stream->Seek(to, STREAM_SEEK_SET, nullptr)))
        throw ZEM::XZEM(ZEM::String(u"Unable to seek on data stream"), ZEM::ZEM_E_GENERAL);
    return read_records(stream);
}
}  // namespace

// A failed version read gives 0. The legacy format loads compressed XML into the settings log and
// copies it to the main log; the current format reads text records. Any other version leaves both
// logs empty.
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
        // Reuses the logs created by load_settings. A version of 0 or below kLegacyVersion also
        // takes the compressed XML path.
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
    // Cleared before writing, so a failed write still leaves the data stream marked clean.
    dataModified_ = false;
    ensure_logs().SaveTo(stream);
}

HRESULT Doc::ExportLog(const OLECHAR* path, DWORD format, DWORD purpose) {
    if (!path || !*path) return E_INVALIDARG;
    try {
        // Written, canceled and not offered map to S_OK, S_FALSE and E_NOTIMPL; every other result
        // gives E_FAIL.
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

void DocClass::set_up_commands() {
    auto text = [](unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); };
    add_command(kViewCommand, u"WINDOW|&Audit Log View^VIEWS", text(ids::kCommandView));
    add_command(kAddEntryCommand, u"Commands|&Add Log Item", text(ids::kCommandAddEntry), 10, 118, u"COMMANDS");
}

void* DocClass::extra_interface(REFIID riid) {
    if (com::implements<IAnnalix>(riid)) return static_cast<IAnnalix*>(this);
    return HxfDocumentClassBase::extra_interface(riid);
}

HRESULT DocClass::AddEvent(IHXFDocument* document, IZEMString* eventText, DWORD sender) {
    // Always S_OK. With no Doc yet, the event is queued under the document for on_ready to replay;
    // a null document drops it.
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
    // Any document that has a Doc is active.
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
    // E_FAIL means the class queue holds nothing more for this document.
    if (!pending_.pop(document, item)) return E_FAIL;
    *eventText = item.text.interface_ref();
    *sender = item.sender;
    *timeText = item.time.interface_ref();
    return S_OK;
}

HRESULT DocClass::GetFileChecksum(IHXFDocument* document, IZEMString* path, IZEMString** checksum) {
    if (!checksum) return E_POINTER;
    Doc* doc = Doc::of(document);
    if (!doc) return E_FAIL;
    try {
        ZEM::String p(path);
        // An empty path returns S_OK with *checksum untouched.
        if (!p.empty()) *checksum = doc->file_checksum(p).interface_ref();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT Doc::GetLogText(DWORD which, BSTR* text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    // 0 asks for the main log and 1 for the settings log.
    if (which > 1) return E_INVALIDARG;
    EventLog* log = logs_ ? (which == 0 ? static_cast<EventLog*>(logs_.get()) : &logs_->settings_log()) : nullptr;
    if (!log || !log->root()) return E_FAIL;
    try {
        using namespace xercesc;
        DOMImplementationLS* impl = DOMImplementationRegistry::getDOMImplementation(u"LS");
        // The serializer is released by the deleter even when writing throws; the XML buffer is
        // released after it is copied into the BSTR.
        std::unique_ptr<DOMLSSerializer, void (*)(DOMLSSerializer*)> writer(impl->createLSSerializer(),
                                                                          [](DOMLSSerializer* w) { w->release(); });
        XMLCh* xml = writer->writeToString(log->root());
        std::u16string result = xml ? std::u16string(xml) : std::u16string();
        XMLString::release(&xml);
        *text = SysAllocStringLen(result.data(), static_cast<std::uint32_t>(result.size()));
        return S_OK;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace Annalix
