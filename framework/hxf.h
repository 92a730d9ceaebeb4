// The extension side of the host framework (Hxf): cached host services,
// host identifiers, class objects with their static registration list,
// document classes and documents, table-driven dispatch of commands,
// command enabling, observer events and messages, and the extension
// configuration.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

#include "framework/zem_string.h"
#include "interfaces/host.h"

namespace Hxf {

// ---- Host services ----------------------------------------------------------

enum class Service { ClassObjectManager, MessageService, Settings, GuidRegistry };

// The cached service interface (no reference is added; it lives as long as
// the module). Null when the host framework cannot supply it.
IUnknown* host_service(Service id);
IHXFClassObjectManager* class_object_manager();
IHXFMessageService* message_service();
IHXFSettings* settings_service();
IHXFGuidRegistry* guid_registry();

// The application the host handed to this module's entry point.
void set_application(IHXFApplication* app);
IHXFApplication* application();
// The host program's folder (where its configuration files lie), ending in
// a separator: the folder the application names, else the folder of the
// process's program file. Throws std::runtime_error when neither is known.
std::u16string host_program_folder();

// The host identifier of a GUID: the host's number (low 16 bits) << 16;
// 0 when the host cannot number it. Compute once with HostIdOf.
HostId host_id(const GUID& g);

// True when a registration with the host (a stream, a hook, a sink, a
// subscription) succeeded; otherwise writes a boot-log line naming `what`, so
// that a document that could not take up one of its duties says so.
bool registered(HRESULT hr, std::u16string_view what);

// A GUID's host identifier, computed on first use and then kept. Keeps its
// own copy of the GUID, which may have been a temporary.
class HostIdOf {
public:
    explicit constexpr HostIdOf(const GUID& g) : guid_(g) {}
    HostId get() const;
    operator HostId() const { return get(); }
    const GUID& guid() const { return guid_; }

private:
    const GUID guid_;
    mutable std::once_flag once_;
    mutable HostId value_ = 0;
};

// ---- Program settings -------------------------------------------------------

inline constexpr const char16_t* kSettingVisible = u"zem\\application\\visible";
inline constexpr const char16_t* kSettingNotifyIcon = u"zem\\application\\notifyicon";
inline constexpr const char16_t* kSettingNoMonitorMode = u"zem\\application\\nomonitormode";

// A boolean program setting; `fallback` when the host has none.
bool setting_bool(const char16_t* key, bool fallback);

// ---- Extension configuration ------------------------------------------------

struct ExtensionConfig {
    ZEM::String name;
    HRESULT nameResult = E_FAIL;
    DWORD version = 0;
    HRESULT versionResult = E_FAIL;
    DWORD enable = 1;
    HRESULT enableResult = E_FAIL;
    // The flag defaults to true: only a successful read of 0 disables.
    bool enabled() const { return FAILED(enableResult) || enable != 0; }
};
// Reads "zem\\extensions\\_GUID_\\ext_name", "...\\ext_version", "...\\ext_enable".
ExtensionConfig extension_config(const GUID& extension);
ZEM::String extension_config_key(const GUID& extension, const char16_t* leaf);

// ---- Class objects ------------------------------------------------------------

// A class object that lives as a module-wide static: construction pushes it
// on the module's registration list (newest first); reference counts are
// not kept.
class HxfClassObject {
public:
    HxfClassObject* next() const { return next_; }
    virtual IHXFClassObject* class_object() = 0;

protected:
    HxfClassObject();
    ~HxfClassObject();

private:
    HxfClassObject* next_;
};

// Registers every member of the list with the host, from the head.
HRESULT register_class_objects(IHXFClassObjectManager* manager);

template <class I>
class HxfClassObjectBase : public I, public HxfClassObject {
    static_assert(std::is_base_of_v<IHXFClassObject, I>);

public:
    // `ownGuid` gives the type (its host identifier); `classId` is the kind.
    HxfClassObjectBase(const GUID& ownGuid, const GUID* classId, ZEM::String name)
        : own_(ownGuid), classId_(classId), name_(std::move(name)) {}

    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid == IUnknown::iid || com::implements<I>(riid))
            *out = static_cast<I*>(this);
        else
            *out = extra_interface(riid);
        return *out ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetType(DWORD* type) override {
        if (!type) return E_POINTER;
        *type = own_.get();
        return S_OK;
    }
    HRESULT GetClassId(const GUID** id) override {
        if (!id) return E_POINTER;
        *id = classId_;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = name_.bstr();
        return S_OK;
    }
    HRESULT IsSameClass(const GUID* id) override {
        return id && (id == classId_ || (classId_ && *id == *classId_)) ? S_OK : S_FALSE;
    }
    IHXFClassObject* class_object() override { return this; }

protected:
    virtual void* extra_interface(REFIID) { return nullptr; }

private:
    HostIdOf own_;
    const GUID* classId_;
    ZEM::String name_;
};

// ---- Event tables -------------------------------------------------------------

enum : std::uint8_t {
    kKindEnd = 0,
    kKindCommand = 2,
    kKindEnable = 3,
    kKindObserver = 4,
    kKindMessage = 5,
};
enum : std::uint8_t { kFlagLate = 2 };
enum : std::uint16_t { kMatchExact = 0, kMatchRange = 1 };

// What happened: a command, an enabling query, an observer event or a message.
class EventTrigger {
public:
    virtual ~EventTrigger() = default;
    virtual std::uint8_t kind() const = 0;
    virtual bool matches(std::uint16_t mode, std::uint64_t id, std::uint32_t rangeEnd) const = 0;
};

class CommandTrigger : public EventTrigger {
public:
    CommandTrigger(std::uint8_t kind, HostId id, IHXFCommandEnabler* enabler = nullptr, std::uintptr_t a = 0,
                   std::uintptr_t b = 0, bool withArgs = false)
        : kind_(kind), id(id), enabler(enabler), a(a), b(b), withArgs(withArgs) {}
    std::uint8_t kind() const override { return kind_; }
    bool matches(std::uint16_t mode, std::uint64_t entryId, std::uint32_t rangeEnd) const override {
        return mode == kMatchRange ? (entryId <= id && id < rangeEnd) : entryId == id;
    }
    std::uint8_t kind_;
    HostId id;
    IHXFCommandEnabler* enabler;
    std::uintptr_t a, b;
    bool withArgs;
};

class ObserverEventTrigger : public EventTrigger {
public:
    ObserverEventTrigger(HostId id, IUnknown* source, std::uintptr_t arg, void* data)
        : id(id), source(source), argument(arg), data(data) {}
    std::uint8_t kind() const override { return kKindObserver; }
    bool matches(std::uint16_t, std::uint64_t entryId, std::uint32_t) const override { return entryId == id; }
    HostId id;
    IUnknown* source;
    std::uintptr_t argument;
    void* data;
};

class MsgEventTrigger : public EventTrigger {
public:
    MsgEventTrigger(HostId id, IHXFMessage* message) : id(id), message(message) {}
    std::uint8_t kind() const override { return kKindMessage; }
    bool matches(std::uint16_t mode, std::uint64_t entryId, std::uint32_t) const override {
        std::uint32_t mask = 0xFFFF0000u | mode;
        return (id & mask) == (static_cast<std::uint32_t>(entryId) & mask);
    }
    HostId id;
    IHXFMessage* message;
};

class HxfEventHandlerBase;

struct EventEntry {
    std::uint8_t kind;
    std::uint8_t flags;
    std::uint16_t mode;
    std::uint64_t id;
    std::uint32_t rangeEnd;
    HostId (*resolve)();
    HostId (*resolveEnd)();
    // Calls the handling member; returns 0 when handled.
    int (*dispatch)(HxfEventHandlerBase& self, const EventTrigger& trigger);
};

// A handler's static table, terminated by an entry of kind 0. Identifiers
// given as resolvers are filled in on first use.
class EventTable {
public:
    template <std::size_t N>
    explicit EventTable(EventEntry (&entries)[N]) : entries_(entries) {}
    const EventEntry* find(const EventTrigger& trigger);
    // Applies `action` to every entry (after resolution).
    template <class F>
    void for_each(F&& action) {
        resolve();
        for (EventEntry* e = entries_; e->kind != kKindEnd; ++e) action(*e);
    }

private:
    void resolve();
    EventEntry* entries_;
    std::once_flag once_;
};

// Builders for table entries. H is the handler class, M the member. Each
// entry kind calls its member with one fixed signature, checked here at
// compile time, so a dispatch never reads a trigger as another kind:
//   on_command, on_command_range  void (H::*)(HostId)  or
//                                 void (H::*)(HostId, std::uintptr_t, std::uintptr_t)
//   on_enable                     void (H::*)(HostId, IHXFCommandEnabler*)
//   on_event                      void (H::*)(IUnknown* source, std::uintptr_t argument, void* data)
//   on_message                    int (H::*)(IHXFMessage*), 0 when handled
namespace detail {

template <class M>
struct MemberOf : std::false_type {};
template <class C, class F>
struct MemberOf<F C::*> : std::true_type {
    using Class = C;
    using Function = F;
};

// Whether M is a member function of H (or of one of its bases) of exactly
// the function type F.
template <class H, auto M, class F>
constexpr bool member_is() {
    using T = MemberOf<decltype(M)>;
    if constexpr (!T::value) {
        return false;
    } else {
        return std::is_base_of_v<typename T::Class, H> && std::is_same_v<typename T::Function, F>;
    }
}

template <class H>
constexpr bool is_handler = std::is_base_of_v<HxfEventHandlerBase, H>;

template <class H, auto M>
constexpr bool is_command_member =
    member_is<H, M, void(HostId)>() || member_is<H, M, void(HostId, std::uintptr_t, std::uintptr_t)>();

template <class H, auto M>
int call_command(HxfEventHandlerBase& base, const EventTrigger& t) {
    H& self = static_cast<H&>(base);
    auto& c = static_cast<const CommandTrigger&>(t);
    if constexpr (member_is<H, M, void(HostId)>())
        (self.*M)(c.id);
    else
        (self.*M)(c.id, c.a, c.b);
    return 0;
}

template <class H, auto M>
int call_enable(HxfEventHandlerBase& base, const EventTrigger& t) {
    auto& c = static_cast<const CommandTrigger&>(t);
    (static_cast<H&>(base).*M)(c.id, c.enabler);
    return 0;
}

template <class H, auto M>
int call_event(HxfEventHandlerBase& base, const EventTrigger& t) {
    auto& o = static_cast<const ObserverEventTrigger&>(t);
    (static_cast<H&>(base).*M)(o.source, o.argument, o.data);
    return 0;
}

template <class H, auto M>
int call_message(HxfEventHandlerBase& base, const EventTrigger& t) {
    return (static_cast<H&>(base).*M)(static_cast<const MsgEventTrigger&>(t).message);
}

}  // namespace detail

#define HXF_CHECK_HANDLER(H)                                                                                           \
    static_assert(detail::is_handler<H>, "the handler class must derive from Hxf::HxfEventHandlerBase")
#define HXF_CHECK_COMMAND(H, M)                                                                                        \
    HXF_CHECK_HANDLER(H);                                                                                              \
    static_assert(detail::is_command_member<H, M>,                                                                     \
                  "a command entry's member must be void (H::*)(HostId) or "                                           \
                  "void (H::*)(HostId, std::uintptr_t, std::uintptr_t)")

template <class H, auto M>
constexpr EventEntry on_command(HostId id) {
    HXF_CHECK_COMMAND(H, M);
    return {kKindCommand, 0, kMatchExact, id, 0, nullptr, nullptr, &detail::call_command<H, M>};
}
template <class H, auto M>
constexpr EventEntry on_command(HostId (*resolve)()) {
    HXF_CHECK_COMMAND(H, M);
    return {kKindCommand, kFlagLate, kMatchExact, 0, 0, resolve, nullptr, &detail::call_command<H, M>};
}
// first <= id < end
template <class H, auto M>
constexpr EventEntry on_command_range(HostId first, HostId end) {
    HXF_CHECK_COMMAND(H, M);
    return {kKindCommand, 0, kMatchRange, first, end, nullptr, nullptr, &detail::call_command<H, M>};
}
template <class H, auto M>
constexpr EventEntry on_command_range(HostId (*first)(), HostId (*end)()) {
    HXF_CHECK_COMMAND(H, M);
    return {kKindCommand, kFlagLate, kMatchRange, 0, 0, first, end, &detail::call_command<H, M>};
}

#define HXF_CHECK_ENABLE(H, M)                                                                                         \
    HXF_CHECK_HANDLER(H);                                                                                              \
    static_assert(detail::member_is<H, M, void(HostId, IHXFCommandEnabler*)>(),                                        \
                  "an enable entry's member must be void (H::*)(HostId, IHXFCommandEnabler*)")

template <class H, auto M>
constexpr EventEntry on_enable(HostId id) {
    HXF_CHECK_ENABLE(H, M);
    return {kKindEnable, 0, kMatchExact, id, 0, nullptr, nullptr, &detail::call_enable<H, M>};
}
template <class H, auto M>
constexpr EventEntry on_enable(HostId (*resolve)()) {
    HXF_CHECK_ENABLE(H, M);
    return {kKindEnable, kFlagLate, kMatchExact, 0, 0, resolve, nullptr, &detail::call_enable<H, M>};
}

#define HXF_CHECK_EVENT(H, M)                                                                                          \
    HXF_CHECK_HANDLER(H);                                                                                              \
    static_assert(detail::member_is<H, M, void(IUnknown*, std::uintptr_t, void*)>(),                                   \
                  "an observer-event entry's member must be void (H::*)(IUnknown*, std::uintptr_t, void*)")

template <class H, auto M>
constexpr EventEntry on_event(HostId id) {
    HXF_CHECK_EVENT(H, M);
    return {kKindObserver, 0, kMatchExact, id, 0, nullptr, nullptr, &detail::call_event<H, M>};
}
template <class H, auto M>
constexpr EventEntry on_event(HostId (*resolve)()) {
    HXF_CHECK_EVENT(H, M);
    return {kKindObserver, kFlagLate, kMatchExact, 0, 0, resolve, nullptr, &detail::call_event<H, M>};
}
// (message id AND (0xFFFF0000 OR mode)) equals (id AND the same mask).
template <class H, auto M>
constexpr EventEntry on_message(HostId id, std::uint16_t mode = 0xFFFF) {
    HXF_CHECK_HANDLER(H);
    static_assert(detail::member_is<H, M, int(IHXFMessage*)>(),
                  "a message entry's member must be int (H::*)(IHXFMessage*), returning 0 when handled");
    return {kKindMessage, 0, mode, id, 0, nullptr, nullptr, &detail::call_message<H, M>};
}

#undef HXF_CHECK_HANDLER
#undef HXF_CHECK_COMMAND
#undef HXF_CHECK_ENABLE
#undef HXF_CHECK_EVENT

constexpr EventEntry end_of_table() { return {kKindEnd, 0, 0, 0, 0, nullptr, nullptr, nullptr}; }

// Base of every table-driven handler. A handler class declares its table
// with HXF_EVENT_TABLE and searches its base's table after its own.
class HxfEventHandlerBase {
public:
    virtual ~HxfEventHandlerBase() = default;
    // The entry matching the trigger, in this class's table and then in the bases'.
    virtual const EventEntry* find_entry(const EventTrigger& trigger) { return nullptr; }
    // Applies `action` to the entries of this class's table and its bases'.
    virtual void for_each_entry(const std::function<void(EventEntry&)>& action) {}

    // 0 when handled, 1 when not.
    int dispatch_command(HostId id);
    int dispatch_enable(HostId id, IHXFCommandEnabler* enabler);
    int dispatch_command_args(HostId id, std::uintptr_t a, std::uintptr_t b);
    int dispatch_event(HostId id, IUnknown* source, std::uintptr_t arg, void* data);
    int dispatch_message(IHXFMessage* message);
};

#define HXF_EVENT_TABLE(Base)                                                                   \
public:                                                                                         \
    const ::Hxf::EventEntry* find_entry(const ::Hxf::EventTrigger& t) override {                \
        if (const ::Hxf::EventEntry* e = event_table().find(t)) return e;                       \
        return Base::find_entry(t);                                                             \
    }                                                                                           \
    void for_each_entry(const std::function<void(::Hxf::EventEntry&)>& action) override {       \
        event_table().for_each(action);                                                         \
        Base::for_each_entry(action);                                                           \
    }                                                                                           \
    static ::Hxf::EventTable& event_table();

// ---- Messages -----------------------------------------------------------------

class HxfMessageHandler;

// Sends messages through the host's message service, marked with itself.
// Disabled, it sends nothing (E_FAIL).
class HxfMessageSender {
public:
    HRESULT send(IHXFMessage* message, std::uintptr_t argument);
    void set_enabled(bool on) { enabled_ = on; }

private:
    bool enabled_ = true;
};

// Handles a message through its owner's table, then its children in the
// order they were added, then the next handler in the host's chain.
//
// The handler is reference counted and may be held (by a parent handler,
// by the host) after the object whose table it uses has gone: that object
// calls disown() when it goes, and from then on every message is left
// unhandled.
class HxfMessageHandler : public com::Object<IMessageHandler> {
public:
    // `tables` is the handler whose kind-5 entries apply; `next` gives the
    // next handler of the host's chain when asked the first time.
    HxfMessageHandler(HxfEventHandlerBase* tables, std::function<IMessageHandler*()> next);
    ~HxfMessageHandler() override;

    HRESULT HandleMessage(IHXFMessage* message) override;
    HRESULT AddChild(IMessageHandler* child) override;
    HRESULT RemoveChild(IMessageHandler* child) override;
    // The framework's handler never calls its owner, so it keeps nothing.
    HRESULT SetOwner(IMessageHandler*) override { return S_OK; }

    // Forgets the table owner and the way to the next handler, and lets go
    // of the children and the next handler.
    void disown();

    HxfMessageSender& sender() { return sender_; }
    std::size_t child_count() const { return children_.size(); }

private:
    void release_links();

    bool owned_ = true;
    HxfEventHandlerBase* tables_;
    std::function<IMessageHandler*()> nextSource_;
    IMessageHandler* next_ = nullptr;
    bool nextAsked_ = false;
    std::vector<IMessageHandler*> children_;
    HxfMessageSender sender_;
};

// ---- Document classes and documents ---------------------------------------------

class HxfDocument;

// Base of every extension document class: registers with the host and
// creates one extension document per host document.
class HxfDocumentClassBase : public com::Object<ICustomDocClass, IHXFCommandProvider>, public HxfEventHandlerBase {
public:
    HxfDocumentClassBase(const char16_t* name, void* data, const GUID& classGuid, DWORD typeValue,
                         DWORD creationValue, DWORD flag);
    ~HxfDocumentClassBase() override;

    // IHXFClassObject: the type is the class GUID's host identifier; the
    // class id is the document-class category.
    HRESULT GetType(DWORD* type) override;
    HRESULT GetClassId(const GUID** id) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT IsSameClass(const GUID* id) override;
    HRESULT GetData(void** data) override;
    HRESULT GetCreationValue(DWORD* value) override;
    HRESULT GetTypeValue(DWORD* value) override;
    HRESULT CreateDocument(IHXFDocument* hostDocument, DWORD creationFlags, ICustomDocument** document) override;
    HRESULT HandleCommand(HostId id) override;
    HRESULT EnableCommand(HostId id, IHXFCommandEnabler* enabler) override;
    HRESULT HandleCommandArgs(HostId id, std::uintptr_t a, std::uintptr_t b) override;

    // IHXFCommandProvider: the host asks once for the commands this class
    // adds to its menus (set_up_commands), then reads them. The commands
    // run through the documents' and this class's tables.
    HRESULT SetUpCommands() override;
    HRESULT GetCommandCount(DWORD* count) override;
    HRESULT GetCommand(DWORD index, IHXFCommand** command) override;

    HostId host_id() const { return hostId_.get(); }
    IHXFDocClassConnection* connection() const { return connection_.get(); }

protected:
    // Builds this class's document for a host document (one reference).
    virtual HxfDocument* make_document(IHXFDocument* hostDocument, DWORD creationFlags) = 0;
    // Adds the class's commands with add_command; none by default.
    virtual void set_up_commands() {}
    // A host command object for command `number` (the host sees this
    // class's identifier plus the number), kept in the class's command
    // array; throws XHResult when the host cannot make or define it.
    void add_command(DWORD number, const char16_t* menuPath, const ZEM::String& text, DWORD flags = 0,
                     DWORD icon = 0, const char16_t* group = u"", const char16_t* text1 = u"",
                     const char16_t* text2 = u"");
    // The same for a command whose identifier the class chose itself (a
    // command GUID's host identifier plus a number, say).
    void add_command_with_id(HostId id, const char16_t* menuPath, const ZEM::String& text, DWORD flags = 0,
                             DWORD icon = 0, const char16_t* group = u"", const char16_t* text1 = u"",
                             const char16_t* text2 = u"");

private:
    ZEM::String name_;
    void* data_;
    const GUID classGuid_;
    HostIdOf hostId_;
    DWORD typeValue_;
    DWORD creationValue_;
    com::Ptr<IUnknown> rawConnection_;
    com::Ptr<IHXFDocClassConnection> connection_;
    std::vector<com::Ptr<IHXFCommand>> commands_;
};

// Base of a view class: a kind of view an extension offers, which the host
// opens for documents. Construction connects it to the host (the host's
// view-class connection, when the host offers one); the derived class makes
// the views.
class OwlDocViewClassBase : public com::Object<IHXFViewClass> {
public:
    // `classGuid` gives the type (its host identifier), `viewCategory` the
    // kind of class; the title is the name when none is given.
    OwlDocViewClassBase(ZEM::String name, const GUID& classGuid, const GUID& viewCategory, DWORD creationValue,
                        ZEM::String title = ZEM::String());

    HRESULT GetType(DWORD* type) override;
    HRESULT GetClassId(const GUID** id) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT IsSameClass(const GUID* id) override;
    HRESULT GetTitle(BSTR* title) override;
    HRESULT GetCreationValue(DWORD* value) override;

    HostId host_id() const { return hostId_.get(); }
    // The host's side of the class; null when the host offers none.
    IHXFViewClassConnection* connection() const { return connection_.get(); }

private:
    ZEM::String name_, title_;
    HostIdOf hostId_;
    const GUID viewCategory_;
    DWORD creationValue_;
    com::Ptr<IHXFViewClassConnection> connection_;
};

// Base of every extension document.
class HxfDocument : public com::Object<ICustomDocument2, IObserver>, public HxfEventHandlerBase {
public:
    HxfDocument(HxfDocumentClassBase* owner, IHXFDocument* hostDocument, IUnknown* hostObject = nullptr);
    ~HxfDocument() override;

    HRESULT GetName(BSTR* name) override;
    HRESULT Detach() override;
    HRESULT HandleCommand(HostId id) override;
    HRESULT EnableCommand(HostId id, IHXFCommandEnabler* enabler) override;
    HRESULT HandleCommandArgs(HostId id, std::uintptr_t a, std::uintptr_t b) override;
    HRESULT GetDocumentClass(ICustomDocClass** owner) override;
    HRESULT GetStatusText(BSTR* text) override;
    HRESULT Notify(IUnknown* source, HostId eventId, std::uintptr_t argument, void* data) override;

    // Registers with the connection, then every observer entry's event with
    // `observable`; registers all it can and returns the first failure.
    HRESULT subscribe(IObservable* observable);

    IHXFDocument* host_document() const { return hostDocument_.get(); }
    HxfDocumentClassBase* owner() const { return owner_.get(); }
    IHXFDocConnection* connection() const { return connection_.get(); }
    HxfMessageHandler* message_handler() const { return messages_.get(); }

protected:
    // Called by Detach before the host document is released.
    virtual void on_detach() {}
    virtual ZEM::String status_text() { return {}; }
    ZEM::String name_;  // the document's name, empty unless a subclass sets it

private:
    com::Ptr<IHXFDocument> hostDocument_;
    com::Ptr<HxfDocumentClassBase> owner_;
    com::Ptr<IHXFDocConnection> connection_;
    com::Ptr<HxfMessageHandler> messages_;
};

// One document class per extension document type.
template <class Doc>
class HxfDocumentClass : public HxfDocumentClassBase {
public:
    using HxfDocumentClassBase::HxfDocumentClassBase;

protected:
    HxfDocument* make_document(IHXFDocument* hostDocument, DWORD creationFlags) override {
        return new Doc(this, hostDocument, creationFlags);
    }
};

}  // namespace Hxf
