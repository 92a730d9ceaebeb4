/*
 * Connects extension code to its host framework: host services are fetched through the framework's
 * class object, whose library is loaded from the host program's folder and registered when the
 * process lacks it, and each service pointer is then cached. A process-wide list collects class
 * objects for registration with the host's manager. Event tables route commands, enable queries,
 * observer events and messages to handlers, and message handlers pass an unhandled message on to
 * their children and then to a next handler fetched on first need. View classes, document classes
 * and documents each connect to a host factory in their constructor and carry on without a
 * connection when none is made.
 */
#include "framework/hxf.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "framework/exceptions.h"
#include "framework/guid_text.h"
#include "platform/com/classreg.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"

namespace Hxf {

// Shown when the host framework library cannot be found; ends the process.
[[noreturn]] void host_framework_missing(const ZEM::String& path);

namespace {

// Class context passed to every CoGetClassObject call in this file, both the probe in
// ensure_host_framework and the two tries in lookup.
constexpr DWORD kContext = 23;

// One slot per service: the atomic gives a lock-free read once a pointer is stored, and the mutex
// lets only one thread at a time run the lookup for that slot.
struct Cached {
    std::mutex lock;
    std::atomic<IUnknown*> pointer{nullptr};
};

// Set only through set_application and read without locking; no reference is taken on it.
IHXFApplication* g_application = nullptr;

// Service::GuidRegistry, and any value outside the listed enumerators, falls through to the
// registry's IID.
const IID& service_iid(Service id) {
    switch (id) {
        case Service::ClassObjectManager: return guids::IID_IHXFClassObjectManager;
        case Service::MessageService: return guids::IID_IHXFMessageService;
        case Service::Settings: return guids::IID_IHXFSettings;
        case Service::GuidRegistry: break;
    }
    return guids::IID_IHXFGuidRegistry;
}

// The folder of the host program with the host framework library's name.
ZEM::String host_framework_path() {
    // With no slash in the program path the folder is empty, so dlopen receives the bare name
    // "libhxf.so" and searches for it by its own rules.
    std::u16string exe = sys::module_file_name(nullptr);
    auto slash = exe.find_last_of(u'/');
    std::u16string folder = slash == std::u16string::npos ? std::u16string() : exe.substr(0, slash + 1);
    return ZEM::String(folder + u"libhxf.so");
}

// Makes sure the host framework's class object is registered in the process:
// load its library from the host program's folder and register what its
// DllGetClassObject gives.
void ensure_host_framework() {
    // The body runs once per process; if it throws, std::call_once lets the next caller run it
    // again.
    static std::once_flag once;
    std::call_once(once, [] {
        void* probe = nullptr;
        // If some other code already registered the framework's class object, the probe reference
        // is dropped and nothing is loaded.
        if (SUCCEEDED(CoGetClassObject(guids::CLSID_HxfFramework, kContext, nullptr, IUnknown::iid, &probe))) {
            static_cast<IUnknown*>(probe)->Release();
            return;
        }
        // A failing initialization is thrown as XZEM carrying the HRESULT as its code, before any
        // library is loaded.
        HRESULT hr = OleInitialize(nullptr);
        if (FAILED(hr)) throw ZEM::XZEM(static_cast<std::uint32_t>(hr));
        ZEM::String path = host_framework_path();
        // RTLD_NOW resolves every symbol at load time; RTLD_GLOBAL makes the library's symbols
        // available to libraries loaded later.
        void* lib = dlopen(path.utf8().c_str(), RTLD_NOW | RTLD_GLOBAL);
        // get stays null when either the load or the symbol lookup fails; both cases end the
        // process through host_framework_missing.
        auto get = lib ? reinterpret_cast<DllGetClassObjectFn>(dlsym(lib, "DllGetClassObject")) : nullptr;
        if (!get) host_framework_missing(path);
        IUnknown* object = nullptr;
        hr = get(guids::CLSID_HxfFramework, IUnknown::iid, reinterpret_cast<void**>(&object));
        if (FAILED(hr)) throw ZEM::XHResult(hr);
        DWORD cookie = 0;
        // The local reference is released right after the registration attempt, so a failed
        // registration is thrown only after that release.
        hr = CoRegisterClassObject(guids::CLSID_HxfFramework, object, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        object->Release();
        if (FAILED(hr)) throw ZEM::XHResult(hr);
    });
}

// The first try costs no loading; only when it fails is the host framework ensured and one more
// try made, and a second failure gives nullptr. ensure_host_framework may throw or end the
// process.
IUnknown* lookup(Service id) {
    void* out = nullptr;
    if (SUCCEEDED(CoGetClassObject(guids::CLSID_HxfFramework, kContext, nullptr, service_iid(id), &out)))
        return static_cast<IUnknown*>(out);
    ensure_host_framework();
    if (SUCCEEDED(CoGetClassObject(guids::CLSID_HxfFramework, kContext, nullptr, service_iid(id), &out)))
        return static_cast<IUnknown*>(out);
    return nullptr;
}

// A function-local static, so HxfClassObject instances constructed during static initialization in
// any translation unit find the list ready.
HxfClassObject*& list_head() {
    static HxfClassObject* head = nullptr;
    return head;
}

}  // namespace

// Double-checked caching: id indexes one of four slots, so it must be one of the four Service
// values.
IUnknown* host_service(Service id) {
    static Cached cache[4];
    Cached& c = cache[static_cast<int>(id)];
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees everything written before it was stored.
    if (IUnknown* p = c.pointer.load(std::memory_order_acquire)) return p;
    std::lock_guard g(c.lock);
    // Checked again under the lock, since another thread may have filled the slot while this one
    // waited.
    if (IUnknown* p = c.pointer.load()) return p;
    IUnknown* p = lookup(id);
    // A null result is stored as well, which leaves the slot empty, so a failed lookup is tried
    // again on the next call. A pointer once stored is kept for the life of the process and not
    // released here.
    c.pointer.store(p, std::memory_order_release);
    return p;
}

IHXFClassObjectManager* class_object_manager() {
    return static_cast<IHXFClassObjectManager*>(host_service(Service::ClassObjectManager));
}
IHXFMessageService* message_service() { return static_cast<IHXFMessageService*>(host_service(Service::MessageService)); }
IHXFSettings* settings_service() { return static_cast<IHXFSettings*>(host_service(Service::Settings)); }
IHXFGuidRegistry* guid_registry() { return static_cast<IHXFGuidRegistry*>(host_service(Service::GuidRegistry)); }

void set_application(IHXFApplication* app) { g_application = app; }
IHXFApplication* application() { return g_application; }

// The application's install folder wins when it is known and not empty, and gets a trailing slash
// if missing, so "/opt/zem" becomes "/opt/zem/". Otherwise the program file's folder is used,
// slash included, and without either the call throws.
std::u16string host_program_folder() {
    if (IHXFApplication* app = application()) {
        com::Bstr folder;
        if (SUCCEEDED(app->GetInstallFolder(folder.put())) && !folder.view().empty()) {
            std::u16string f(folder.view());
            if (f.back() != u'/') f += u'/';
            return f;
        }
    }
    std::u16string exe = sys::module_file_name(nullptr);
    auto slash = exe.find_last_of(u'/');
    if (exe.empty() || slash == std::u16string::npos) throw std::runtime_error("The host program's folder is unknown.");
    return exe.substr(0, slash + 1);
}

// Only the registry number's low 16 bits are kept and moved into the high half, leaving the low
// half zero: number 0x12345 gives 0x23450000. A missing registry or failed lookup gives 0.
HostId host_id(const GUID& g) {
    IHXFGuidRegistry* registry = guid_registry();
    DWORD number = 0;
    if (!registry || FAILED(registry->GetNumber(&g, &number))) return 0;
    return (number & 0xFFFF) << 16;
}

// Computed once per object under call_once, and a 0 result is kept too, so a registry that appears
// later is never asked again.
HostId HostIdOf::get() const {
    std::call_once(once_, [this] { value_ = host_id(guid_); });
    return value_;
}

// Only S_OK counts as an answer; S_FALSE and every failure give the fallback.
bool setting_bool(const char16_t* key, bool fallback) {
    IHXFSettings* s = settings_service();
    BOOL v = 0;
    if (!s || s->GetBool(key, &v) != S_OK) return fallback;
    return v != 0;
}

// For leaf "ext_name" the key reads
// zem\extensions\_XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX_\ext_name, with the GUID in its identifier
// form.
ZEM::String extension_config_key(const GUID& extension, const char16_t* leaf) {
    ZEM::String key(u"zem\\extensions\\");
    key += ZEM::GuidText(extension).identifier_form();
    key += u"\\";
    key += leaf;
    return key;
}

// Without an application or its configuration service the default ExtensionConfig comes back
// unchanged. Each of the three reads keeps its own HRESULT, and the name is set only when its read
// succeeded.
ExtensionConfig extension_config(const GUID& extension) {
    ExtensionConfig c;
    com::Ptr<IHXFConfiguration> service;
    if (!g_application || FAILED(g_application->GetConfiguration(service.put())) || !service) return c;
    com::Bstr name;
    c.nameResult = service->GetText(extension_config_key(extension, u"ext_name").c_str(), name.put());
    if (SUCCEEDED(c.nameResult)) c.name = ZEM::String(name.view());
    c.versionResult = service->GetValue(extension_config_key(extension, u"ext_version").c_str(), &c.version);
    DWORD enable = 1;
    c.enableResult = service->GetValue(extension_config_key(extension, u"ext_enable").c_str(), &enable);
    // A failed read yields 1 even if GetValue wrote into enable before failing, so extensions
    // count as enabled unless the value says otherwise.
    c.enable = SUCCEEDED(c.enableResult) ? enable : 1;
    return c;
}

// ---- Class objects ------------------------------------------------------------

HxfClassObject::HxfClassObject() : next_(list_head()) { list_head() = this; }

// Unlinks through a pointer to the link that refers to this object; an object not in the list
// leaves the list as it is.
HxfClassObject::~HxfClassObject() {
    for (HxfClassObject** p = &list_head(); *p; p = &(*p)->next_)
        if (*p == this) {
            *p = next_;
            break;
        }
}

// A null manager gives E_FAIL; an empty list gives S_OK.
HRESULT register_class_objects(IHXFClassObjectManager* manager) {
    if (!manager) return E_FAIL;
    HRESULT result = S_OK;
    // Every object is offered even after a failure, and the last failing HRESULT is returned. The
    // constructor pushes onto the head, so objects go in reverse order of construction.
    for (HxfClassObject* c = list_head(); c; c = c->next()) {
        HRESULT hr = manager->RegisterClassObject(c->class_object());
        if (FAILED(hr)) result = hr;
    }
    return result;
}

// ---- Event tables ---------------------------------------------------------------

void EventTable::resolve() {
    // Runs once per table. The entries must be writable and end with a kKindEnd sentinel; each
    // entry still flagged late gets its id from its callback, and a range end only for range
    // matching of kinds other than observer and message, before the flag is cleared.
    std::call_once(once_, [this] {
        for (EventEntry* e = entries_; e->kind != kKindEnd; ++e) {
            if (!(e->flags & kFlagLate)) continue;
            if (e->resolve) e->id = e->resolve();
            if (e->mode == kMatchRange && e->resolveEnd && e->kind != kKindObserver && e->kind != kKindMessage)
                e->rangeEnd = e->resolveEnd();
            e->flags &= static_cast<std::uint8_t>(~kFlagLate);
        }
    });
}

// Late ids are resolved before searching; the first entry in table order whose kind matches and
// whose id or range accepts the trigger wins.
const EventEntry* EventTable::find(const EventTrigger& trigger) {
    resolve();
    std::uint8_t kind = trigger.kind();
    for (const EventEntry* e = entries_; e->kind != kKindEnd; ++e)
        if (e->kind == kind && trigger.matches(e->mode, e->id, e->rangeEnd)) return e;
    return nullptr;
}

// The dispatch functions return 0 when an entry took the trigger and 1 when none did; here the
// handler's own result is ignored.
int HxfEventHandlerBase::dispatch_command(HostId id) {
    CommandTrigger t(kKindCommand, id);
    const EventEntry* e = find_entry(t);
    if (!e) return 1;
    e->dispatch(*this, t);
    return 0;
}

// An entry for the enable query itself comes first; only without one does the plain command entry
// decide.
int HxfEventHandlerBase::dispatch_enable(HostId id, IHXFCommandEnabler* enabler) {
    CommandTrigger t(kKindEnable, id, enabler);
    if (const EventEntry* e = find_entry(t)) {
        e->dispatch(*this, t);
        return 0;
    }
    // A command with a handler but no enabler entry is always enabled.
    if (find_entry(CommandTrigger(kKindCommand, id))) {
        // A null enabler is still reported as handled.
        if (enabler) enabler->SetEnabled(0xFFFF);
        return 0;
    }
    return 1;
}

// Same as dispatch_command, but the trigger also carries the two arguments.
int HxfEventHandlerBase::dispatch_command_args(HostId id, std::uintptr_t a, std::uintptr_t b) {
    CommandTrigger t(kKindCommand, id, nullptr, a, b, true);
    const EventEntry* e = find_entry(t);
    if (!e) return 1;
    e->dispatch(*this, t);
    return 0;
}

int HxfEventHandlerBase::dispatch_event(HostId id, IUnknown* source, std::uintptr_t arg, void* data) {
    ObserverEventTrigger t(id, source, arg, data);
    const EventEntry* e = find_entry(t);
    if (!e) return 1;
    e->dispatch(*this, t);
    return 0;
}

// Unlike the other dispatchers, the handler's own result counts: a nonzero result reports the
// message as unhandled, so HandleMessage goes on to the children and the next handler.
int HxfEventHandlerBase::dispatch_message(IHXFMessage* message) {
    HostId id = 0;
    if (!message || FAILED(message->GetId(&id))) return 1;
    MsgEventTrigger t(id, message);
    const EventEntry* e = find_entry(t);
    if (!e) return 1;
    return e->dispatch(*this, t) == 0 ? 0 : 1;
}

// ---- Messages -------------------------------------------------------------------

HRESULT HxfMessageSender::send(IHXFMessage* message, std::uintptr_t argument) {
    // E_FAIL comes back when sending is disabled, there is no message service or the message is
    // null; the message is then left unmarked.
    IHXFMessageService* service = message_service();
    if (!enabled_ || !service || !message) return E_FAIL;
    // Holds the message for the whole call, since delivery may drop the caller's references.
    com::Ptr<IHXFMessage> held(message);
    // An unmarked message would come back to its sender as an echo.
    if (HRESULT hr = message->SetSender(this); FAILED(hr)) return hr;
    HRESULT hr = service->Deliver(message, argument);
    // Unmarking cannot fail in a way that changes what was delivered.
    (void)message->SetSender(nullptr);
    return hr;
}

// next is a factory for the next handler, called at most once, on the first message that nothing
// here handles.
HxfMessageHandler::HxfMessageHandler(HxfEventHandlerBase* tables, std::function<IMessageHandler*()> next)
    : tables_(tables), nextSource_(std::move(next)) {}

HxfMessageHandler::~HxfMessageHandler() { release_links(); }

// Both members are emptied before any Release, so a handler re-entered from a Release call finds
// no links to release again. Children are released before the next handler.
void HxfMessageHandler::release_links() {
    for (IMessageHandler* c : std::exchange(children_, {})) c->Release();
    if (IMessageHandler* n = std::exchange(next_, nullptr)) n->Release();
}

// After this, HandleMessage answers S_FALSE to everything, and the owner's tables and the
// next-handler factory are no longer reached.
void HxfMessageHandler::disown() {
    owned_ = false;
    tables_ = nullptr;
    nextSource_ = nullptr;  // it may refer to the owner
    release_links();
}

// Order of asking: the owner's tables, then each child in the order added, then the next handler.
// S_OK means handled; S_FALSE means nobody took it.
HRESULT HxfMessageHandler::HandleMessage(IHXFMessage* message) {
    if (!message) return E_POINTER;
    if (!owned_) return S_FALSE;
    // A message that cannot tell its flags or its sender is no echo.
    DWORD flags = 0;
    void* from = nullptr;
    // The comparison matches a message sent through this handler's own sender_, whose address
    // HxfMessageSender::send sets as the sender while delivering.
    if (SUCCEEDED(message->GetFlags(&flags)) && (flags & IHXFMessage::kFlagNoEcho) &&
        SUCCEEDED(message->GetSender(&from)) && from == &sender_)
        return S_FALSE;
    // Whoever is told may drop the last other reference to this handler.
    com::Ptr<HxfMessageHandler> keep(this);
    if (tables_ && tables_->dispatch_message(message) == 0) return S_OK;
    // A child may add or remove children: the children there now are offered
    // the message from a copy (each kept alive for its turn), skipping those
    // removed before their turn.
    std::vector<com::Ptr<IMessageHandler>> children(children_.begin(), children_.end());
    for (const com::Ptr<IMessageHandler>& c : children) {
        if (!owned_) return S_FALSE;  // the owner went meanwhile
        if (std::find(children_.begin(), children_.end(), c.get()) == children_.end()) continue;
        if (c->HandleMessage(message) == S_OK) return S_OK;
    }
    if (!owned_) return S_FALSE;
    // Asked only once: if the factory gives null, or the handler was disowned first, the next
    // handler is never looked for again.
    if (!nextAsked_) {
        nextAsked_ = true;
        if (nextSource_) next_ = nextSource_();
    }
    if (!next_) return S_FALSE;
    // A local reference, since the next handler may cause this one to drop next_ while handling.
    com::Ptr<IMessageHandler> next(next_);
    return next->HandleMessage(message);
}

// The same child may be added twice and then holds one reference per entry; RemoveChild takes out
// only the first entry that matches.
HRESULT HxfMessageHandler::AddChild(IMessageHandler* child) {
    if (!child) return E_POINTER;
    child->AddRef();
    children_.push_back(child);
    // The child only learns who its owner is; it cannot refuse.
    (void)child->SetOwner(this);
    return S_OK;
}

// A pointer that is not a child gives E_FAIL. The child is told it has no owner before this
// handler drops its reference.
HRESULT HxfMessageHandler::RemoveChild(IMessageHandler* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return E_FAIL;
    (void)child->SetOwner(nullptr);
    children_.erase(it);
    child->Release();
    return S_OK;
}

// Failures are logged with the code as eight hex digits, for example "<what> could not be
// registered with the host (0x80004005)." The buffer of 16 holds the ten characters and the
// terminator, and each ASCII character is widened on its own.
bool registered(HRESULT hr, std::u16string_view what) {
    if (SUCCEEDED(hr)) return true;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    ZEM::boot_log(std::u16string(what) + u" could not be registered with the host (" +
                  std::u16string(code, code + std::strlen(code)) + u").");
    return false;
}

// ---- View classes -----------------------------------------------------------------

OwlDocViewClassBase::OwlDocViewClassBase(ZEM::String name, const GUID& classGuid, const GUID& viewCategory,
                                         DWORD creationValue, ZEM::String title)
    : name_(std::move(name)), title_(title.empty() ? name_ : std::move(title)), hostId_(classGuid),
      viewCategory_(viewCategory), creationValue_(creationValue) {
    // Without a manager or factory the constructor stops with no connection; the title already
    // fell back to the name when it was empty.
    IHXFClassObjectManager* manager = class_object_manager();
    com::Ptr<IHXFHostClass> factory;
    if (!manager ||
        FAILED(manager->GetClassObject(host_ids::kViewClassFactory, IHXFHostClass::iid, factory.put_void())))
        return;
    AddRef();  // the host may take and drop references while connecting
    com::Ptr<IUnknown> made;
    // A connection is kept only when the created object supports IHXFViewClassConnection; the
    // created object itself is released at the end of the constructor.
    if (SUCCEEDED(factory->CreateObject(static_cast<IHXFViewClass*>(this), nullptr, nullptr, 0, made.put())) && made)
        connection_ = made.query<IHXFViewClassConnection>();
    Release();
}

// The host id is worked out on the first call, not in the constructor.
HRESULT OwlDocViewClassBase::GetType(DWORD* type) {
    if (!type) return E_POINTER;
    *type = hostId_.get();
    return S_OK;
}
HRESULT OwlDocViewClassBase::GetClassId(const GUID** id) {
    if (!id) return E_POINTER;
    *id = &viewCategory_;
    return S_OK;
}
// An empty name is reported as a null BSTR rather than an empty one.
HRESULT OwlDocViewClassBase::GetName(BSTR* name) {
    if (!name) return E_POINTER;
    *name = name_.empty() ? nullptr : name_.bstr();
    return S_OK;
}
// The pointer comparison answers the common case of being handed the GUID from GetClassId; a null
// id gives S_FALSE. View classes compare with their view category.
HRESULT OwlDocViewClassBase::IsSameClass(const GUID* id) {
    return id && (id == &viewCategory_ || *id == viewCategory_) ? S_OK : S_FALSE;
}
HRESULT OwlDocViewClassBase::GetTitle(BSTR* title) {
    if (!title) return E_POINTER;
    *title = title_.bstr();
    return S_OK;
}
HRESULT OwlDocViewClassBase::GetCreationValue(DWORD* value) {
    if (!value) return E_POINTER;
    *value = creationValue_;
    return S_OK;
}

// ---- Document classes -------------------------------------------------------------

HxfDocumentClassBase::HxfDocumentClassBase(const char16_t* name, void* data, const GUID& classGuid, DWORD typeValue,
                                           DWORD creationValue, DWORD flag)
    : name_(name), data_(data), classGuid_(classGuid), hostId_(classGuid), typeValue_(typeValue),
      creationValue_(creationValue) {
    // Also keeps the raw created object in rawConnection_ besides the queried connection.
    IHXFClassObjectManager* manager = class_object_manager();
    com::Ptr<IHXFHostClass> factory;
    if (manager && SUCCEEDED(manager->GetClassObject(host_ids::kDocClassConnection, IHXFHostClass::iid,
                                                     factory.put_void()))) {
        AddRef();  // the host may take and drop references while connecting
        // Without a connection the class still works, on its own table.
        if (SUCCEEDED(factory->CreateObject(static_cast<ICustomDocClass*>(this), nullptr, nullptr, flag,
                                            rawConnection_.put())) &&
            rawConnection_)
            connection_ = rawConnection_.query<IHXFDocClassConnection>();
        Release();
    }
}

HxfDocumentClassBase::~HxfDocumentClassBase() = default;

HRESULT HxfDocumentClassBase::GetType(DWORD* type) {
    if (!type) return E_POINTER;
    *type = hostId_.get();
    return S_OK;
}
HRESULT HxfDocumentClassBase::GetClassId(const GUID** id) {
    if (!id) return E_POINTER;
    *id = &guids::CATID_DocumentClass;
    return S_OK;
}
HRESULT HxfDocumentClassBase::GetName(BSTR* name) {
    if (!name) return E_POINTER;
    *name = name_.bstr();
    return S_OK;
}
// Compared with the class GUID, not with the category GUID that GetClassId reports.
HRESULT HxfDocumentClassBase::IsSameClass(const GUID* id) {
    return id && (id == &classGuid_ || *id == classGuid_) ? S_OK : S_FALSE;
}
HRESULT HxfDocumentClassBase::GetData(void** data) {
    if (!data) return E_POINTER;
    *data = data_;
    return S_OK;
}
HRESULT HxfDocumentClassBase::GetCreationValue(DWORD* value) {
    if (!value) return E_POINTER;
    *value = creationValue_;
    return S_OK;
}
HRESULT HxfDocumentClassBase::GetTypeValue(DWORD* value) {
    if (!value) return E_POINTER;
    *value = typeValue_;
    return S_OK;
}

// Both pointers are required. An XZEM whose code is a failure passes that code on, other XZEM
// values and other std::exception types give E_FAIL, and bad_alloc gives E_OUTOFMEMORY; a null
// document is E_FAIL too.
HRESULT HxfDocumentClassBase::CreateDocument(IHXFDocument* hostDocument, DWORD creationFlags,
                                             ICustomDocument** document) {
    if (!document || !hostDocument) return E_POINTER;
    *document = nullptr;
    try {
        *document = make_document(hostDocument, creationFlags);
        return *document ? S_OK : E_FAIL;
    } catch (const ZEM::XZEM& e) {
        return FAILED(e.hresult()) ? e.hresult() : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

// The list is cleared first so that each call rebuilds it. An XHResult from set_up_commands
// returns its code and keeps the commands added before it; other exceptions leave this function.
HRESULT HxfDocumentClassBase::SetUpCommands() {
    commands_.clear();
    try {
        set_up_commands();
    } catch (const ZEM::XHResult& e) {
        return e.hresult();
    }
    return S_OK;
}

HRESULT HxfDocumentClassBase::GetCommandCount(DWORD* count) {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(commands_.size());
    return S_OK;
}

// An index past the end gives E_INVALIDARG with a null result; otherwise the caller gets its own
// reference.
HRESULT HxfDocumentClassBase::GetCommand(DWORD index, IHXFCommand** command) {
    if (!command) return E_POINTER;
    *command = nullptr;
    if (index >= commands_.size()) return E_INVALIDARG;
    *command = commands_[index].get();
    (*command)->AddRef();
    return S_OK;
}

// The number is added to the class's host id: host id 0x23450000 with number 3 gives command id
// 0x23450003.
void HxfDocumentClassBase::add_command(DWORD number, const char16_t* menuPath, const ZEM::String& text, DWORD flags,
                                       DWORD icon, const char16_t* group, const char16_t* text1, const char16_t* text2) {
    add_command_with_id(host_id() + number, menuPath, text, flags, icon, group, text1, text2);
}

// Each step runs only while hr still succeeds, a created object lacking either interface gives
// E_NOINTERFACE, and any failure throws XHResult. A command is thus added only after Define
// succeeded.
void HxfDocumentClassBase::add_command_with_id(HostId id, const char16_t* menuPath, const ZEM::String& text,
                                               DWORD flags, DWORD icon, const char16_t* group, const char16_t* text1,
                                               const char16_t* text2) {
    IHXFClassObjectManager* manager = class_object_manager();
    com::Ptr<IHXFHostClass> factory;
    HRESULT hr = manager ? manager->GetClassObject(host_ids::kCommandObjectClass, IHXFHostClass::iid, factory.put_void())
                         : E_FAIL;
    com::Ptr<IUnknown> made;
    if (SUCCEEDED(hr)) hr = factory->CreateObject(static_cast<ICustomDocClass*>(this), nullptr, nullptr, 0, made.put());
    auto setup = made.query<IHXFCommandSetup>();
    auto command = made.query<IHXFCommand>();
    if (SUCCEEDED(hr) && (!setup || !command)) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr))
        hr = setup->Define(id, menuPath, text.c_str(), flags, icon, group, text1, text2);
    if (FAILED(hr)) throw ZEM::XHResult(hr);
    commands_.push_back(std::move(command));
}

// S_FALSE tells the host that no table entry took the command.
HRESULT HxfDocumentClassBase::HandleCommand(HostId id) { return dispatch_command(id) == 0 ? S_OK : S_FALSE; }
HRESULT HxfDocumentClassBase::EnableCommand(HostId id, IHXFCommandEnabler* enabler) {
    return dispatch_enable(id, enabler) == 0 ? S_OK : S_FALSE;
}
HRESULT HxfDocumentClassBase::HandleCommandArgs(HostId id, std::uintptr_t a, std::uintptr_t b) {
    return dispatch_command_args(id, a, b) == 0 ? S_OK : S_FALSE;
}

// ---- Documents ------------------------------------------------------------------

HxfDocument::HxfDocument(HxfDocumentClassBase* owner, IHXFDocument* hostDocument, IUnknown* hostObject)
    : hostDocument_(hostDocument), owner_(owner) {
    // The lambda captures this, which is why the destructor disowns the handler: disown clears the
    // factory before this document goes away.
    messages_ = com::Ptr<HxfMessageHandler>::adopt(new HxfMessageHandler(this, [this]() -> IMessageHandler* {
        IMessageHandler* next = nullptr;
        // Without a connection at the time of the first unhandled message there is no next
        // handler, and it is not looked for again later.
        if (!connection_ || FAILED(connection_->GetNextMessageHandler(&next))) return nullptr;
        return next;
    }));
    IHXFClassObjectManager* manager = class_object_manager();
    com::Ptr<IHXFHostClass> factory;
    if (manager &&
        SUCCEEDED(manager->GetClassObject(host_ids::kDocConnectionClass, IHXFHostClass::iid, factory.put_void()))) {
        // Holds a reference while connecting, as the class constructors do, since the host may
        // take and drop references during the call.
        AddRef();
        com::Ptr<IUnknown> raw;
        // Without a connection the document still works, on its own table.
        if (SUCCEEDED(factory->CreateObject(static_cast<ICustomDocClass*>(owner), hostDocument,
                                            static_cast<ICustomDocument2*>(this), 0, raw.put())) &&
            raw)
            connection_ = raw.query<IHXFDocConnection>();
        Release();
    }
    (void)hostObject;
}

HxfDocument::~HxfDocument() {
    // The handler may be held elsewhere for longer than this document.
    messages_->disown();
}

HRESULT HxfDocument::GetName(BSTR* name) {
    if (!name) return E_POINTER;
    *name = name_.bstr();
    return S_OK;
}

// on_detach runs while the connection and host document are still held; afterwards commands go
// straight to the document's own tables.
HRESULT HxfDocument::Detach() {
    on_detach();
    connection_.reset();
    hostDocument_.reset();
    return S_OK;
}

// The connection gets the first chance; only its S_OK stops the document's own dispatch.
HRESULT HxfDocument::HandleCommand(HostId id) {
    if (connection_ && connection_->OfferCommand(id) == S_OK) return S_OK;
    return dispatch_command(id) == 0 ? S_OK : S_FALSE;
}

// Enable queries are not offered to the connection, unlike commands.
HRESULT HxfDocument::EnableCommand(HostId id, IHXFCommandEnabler* enabler) {
    return dispatch_enable(id, enabler) == 0 ? S_OK : S_FALSE;
}

HRESULT HxfDocument::HandleCommandArgs(HostId id, std::uintptr_t a, std::uintptr_t b) {
    if (connection_ && connection_->OfferCommand(id) == S_OK) return S_OK;
    return dispatch_command_args(id, a, b) == 0 ? S_OK : S_FALSE;
}

// With no owner the result is null and E_FAIL; otherwise the caller gets its own reference.
HRESULT HxfDocument::GetDocumentClass(ICustomDocClass** owner) {
    if (!owner) return E_POINTER;
    *owner = owner_.get();
    if (*owner) (*owner)->AddRef();
    return *owner ? S_OK : E_FAIL;
}

HRESULT HxfDocument::GetStatusText(BSTR* text) {
    if (!text) return E_POINTER;
    *text = status_text().bstr();
    return S_OK;
}

HRESULT HxfDocument::Notify(IUnknown* source, HostId eventId, std::uintptr_t argument, void* data) {
    // The connection only hears of the event; its answer changes nothing here.
    if (connection_) (void)connection_->ObserverNotified(source, eventId, argument, data);
    // The result is S_OK whether or not any entry took the event.
    dispatch_event(eventId, source, argument, data);
    return S_OK;
}

// Registration with the connection happens before the null check, so a null observable still
// registers this document there before E_POINTER is returned. Every observer entry is then
// subscribed by its id.
HRESULT HxfDocument::subscribe(IObservable* observable) {
    // Everything that can be registered is; the first failure is returned.
    HRESULT result = S_OK;
    auto note = [&result](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    };
    if (connection_) note(connection_->RegisterObserver(this));
    if (!observable) return E_POINTER;
    for_each_entry([&](EventEntry& e) {
        if (e.kind == kKindObserver) note(observable->Subscribe(this, static_cast<HostId>(e.id)));
    });
    return result;
}

}  // namespace Hxf
