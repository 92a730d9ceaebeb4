#include "host/host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/exceptions.h"
#include "framework/lockbytes.h"
#include "framework/limits.h"
#include "platform/com/classreg.h"
#include "platform/com/compound.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/rebar.h"
#include "platform/sys/codepage.h"

namespace plotara {

namespace fs = std::filesystem;
using namespace host_ids;
using sys::utf16_to_utf8;
using sys::utf8_to_utf16;

namespace {
Host* g_host = nullptr;

BSTR make_bstr(std::u16string_view s) { return SysAllocStringLen(s.data(), static_cast<std::uint32_t>(s.size())); }
std::u16string text_of(const OLECHAR* s) { return s ? std::u16string(s) : std::u16string(); }
}  // namespace

fs::path default_home() {
    if (const char* h = std::getenv("ZRV_HOME"); h && *h) return h;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x) / "zrv";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local/share/zrv";
    return fs::temp_directory_path() / "zrv";
}

// ---- KeyValueFile ---------------------------------------------------------------

KeyValueFile::KeyValueFile(fs::path file) : file_(std::move(file)) {
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        values_[utf8_to_utf16(line.substr(0, eq))] = utf8_to_utf16(line.substr(eq + 1));
    }
}

std::optional<std::u16string> KeyValueFile::get(const std::u16string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void KeyValueFile::set(const std::u16string& key, const std::u16string& value) {
    values_[key] = value;
    save();
}

void KeyValueFile::save() const {
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    fs::path tmp = file_;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& [k, v] : values_) out << utf16_to_utf8(k) << '=' << utf16_to_utf8(v) << '\n';
        if (!out) return;  // the previous file stays as it was
    }
    fs::rename(tmp, file_, ec);
}

// ---- Host objects -----------------------------------------------------------------

// A command enabler that remembers what it was told.
class Enabler final : public com::Object<IHXFCommandEnabler> {
public:
    HRESULT SetEnabled(DWORD state) override {
        state_ = state;
        return S_OK;
    }
    HRESULT SetChecked(DWORD) override { return S_OK; }
    HRESULT SetText(IZEMString* text) override {
        text_ = text ? std::u16string(text->Chars()) : std::u16string();
        return S_OK;
    }
    std::optional<DWORD> state_;
    std::u16string text_;
};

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

class HostDocumentImpl final
    : public com::Object<IHXFDocument, IHXFPropertyStore, IObservable, IHXFDocumentDetails> {
public:
    HostDocumentImpl(Host& host, Document* doc) : host_(host), doc_(doc) {}
    ~HostDocumentImpl() override { clear(); }

    void clear() {
        for (auto& h : hooks_) h->Release();
        hooks_.clear();
        sinks_.clear();
        currentAction_.reset();
        for (auto& o : observers_) o.first->Release();
        observers_.clear();
        streams_.clear();
        storage_.reset();
        lockBytes_.reset();
        doc_ = nullptr;
    }

    HRESULT GetTopLevelDocument(IHXFDocument** top) override {
        if (!top) return E_POINTER;
        *top = this;
        AddRef();
        return S_OK;
    }
    HRESULT GetExtensionDocument(HostId classId, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!doc_) return E_FAIL;
        for (const auto& e : doc_->extensions())
            if (e.classId == classId) return e.document->QueryInterface(riid, out);
        return E_FAIL;
    }
    HRESULT GetCreationFlags(DWORD* flags) override {
        if (!flags) return E_POINTER;
        *flags = doc_ ? doc_->creation_flags() : 0;
        return S_OK;
    }
    HRESULT GetFilePath(BSTR* path) override {
        if (!path) return E_POINTER;
        *path = doc_ && !doc_->path().empty() ? make_bstr(doc_->path()) : nullptr;
        return S_OK;
    }
    HRESULT GetTitle(BSTR* title) override {
        if (!title) return E_POINTER;
        std::u16string t = u"Untitled";
        if (doc_ && !doc_->path().empty()) t = fs::path(utf16_to_utf8(doc_->path())).filename().u16string();
        *title = make_bstr(t);
        return S_OK;
    }
    HRESULT GetDocumentType(DWORD* type) override {
        if (!type) return E_POINTER;
        *type = host_.host_id(guids::GUID_HostDataDocumentClass);
        return S_OK;
    }
    HRESULT RegisterMessageHook(IMessageHook* hook) override {
        if (!hook) return E_POINTER;
        hook->AddRef();
        hooks_.push_back(hook);
        return S_OK;
    }
    HRESULT UnregisterMessageHook(IMessageHook* hook) override {
        auto it = std::find(hooks_.begin(), hooks_.end(), hook);
        if (it == hooks_.end()) return E_FAIL;
        hooks_.erase(it);
        hook->Release();
        return S_OK;
    }
    // The extensions hear when the document becomes modified or saved.
    HRESULT SetDirty(BOOL dirty) override {
        bool was = dirty_;
        dirty_ = dirty != 0;
        if (dirty_ != was) notify(host_ids::kEventDocumentModified, dirty_ ? 1 : 0, nullptr);
        return S_OK;
    }
    // Modified: the host's own state changed, or an extension's stream has
    // something to save.
    bool modified() const {
        if (dirty_) return true;
        for (const Stream& s : streams_)
            if (s.object->IsDirty() == S_OK) return true;
        return false;
    }
    HRESULT RegisterStream(const OLECHAR* name, DWORD kind, IPersistStream* stream) override {
        if (!name || !stream || kind > 1) return E_INVALIDARG;
        if (std::char_traits<char16_t>::length(name) > 31) return STG_E_INVALIDNAME;
        streams_.push_back({name, kind, com::Ptr<IPersistStream>(stream)});
        return S_OK;
    }
    HRESULT GetStorage(IStorage** storage) override {
        if (!storage) return E_POINTER;
        *storage = storage_.get();
        if (*storage) (*storage)->AddRef();
        return *storage ? S_OK : E_FAIL;
    }
    HRESULT GetLockBytes(ILockBytes** bytes) override {
        if (!bytes) return E_POINTER;
        *bytes = lockBytes_.get();
        if (*bytes) (*bytes)->AddRef();
        return *bytes ? S_OK : E_FAIL;
    }

    HRESULT GetCurrentAction(IHXFAction** action) override {
        if (!action) return E_POINTER;
        *action = currentAction_.get();
        if (!*action) return E_FAIL;
        (*action)->AddRef();
        return S_OK;
    }
    HRESULT GetBlockCount(DWORD* count) override {
        if (!count) return E_POINTER;
        if (!doc_) return E_FAIL;
        *count = static_cast<DWORD>(doc_->data().blocks.size());
        return S_OK;
    }
    HRESULT GetChannelCount(DWORD* count) override {
        if (!count) return E_POINTER;
        if (!doc_) return E_FAIL;
        *count = static_cast<DWORD>(doc_->data().channels.size());
        return S_OK;
    }
    HRESULT RegisterDataSink(IOnlineDataSink* sink) override {
        if (!sink) return E_POINTER;
        sinks_.emplace_back(sink);
        return S_OK;
    }
    HRESULT UnregisterDataSink(IOnlineDataSink* sink) override {
        auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& p) { return p.get() == sink; });
        if (it == sinks_.end()) return E_FAIL;
        sinks_.erase(it);
        return S_OK;
    }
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
    std::vector<const Stream*> streams_in_save_order(bool settingsOnly = false) const {
        std::vector<const Stream*> r;
        for (DWORD kind : {0u, 1u}) {
            if (kind == 1 && settingsOnly) break;
            for (const Stream& s : streams_)
                if (s.kind == kind) r.push_back(&s);
        }
        return r;
    }
    void set_source(com::Ptr<IStorage> storage, com::Ptr<ILockBytes> bytes) {
        storage_ = std::move(storage);
        lockBytes_ = std::move(bytes);
    }
    HRESULT GetProperty(DWORD key, DWORD* value) override {
        if (!value) return E_POINTER;
        auto it = properties_.find(key);
        if (it == properties_.end()) return S_FALSE;
        *value = it->second;
        return S_OK;
    }
    HRESULT SetProperty(DWORD key, DWORD value) override {
        properties_[key] = value;
        return S_OK;
    }
    HRESULT GetBlockPosition(std::int64_t position, DWORD* block, DWORD* offset) override {
        if (!block || !offset) return E_POINTER;
        return doc_ && doc_->block_position(position, *block, *offset) ? S_OK : E_FAIL;
    }
    HRESULT GetSamplingDescription(BSTR* text) override {
        if (!text) return E_POINTER;
        *text = doc_ ? make_bstr(doc_->sampling_description()) : nullptr;
        return S_OK;
    }
    HRESULT GetSaveMessage(BSTR* text) override {
        if (!text) return E_POINTER;
        *text = doc_ && !doc_->save_message().empty() ? make_bstr(doc_->save_message()) : nullptr;
        return S_OK;
    }
    HRESULT Subscribe(IObserver* observer, HostId eventId) override {
        if (!observer) return E_POINTER;
        observer->AddRef();
        observers_.emplace_back(observer, eventId);
        return S_OK;
    }
    HRESULT Unsubscribe(IObserver* observer) override {
        for (auto it = observers_.begin(); it != observers_.end();) {
            if (it->first == observer) {
                it->first->Release();
                it = observers_.erase(it);
            } else {
                ++it;
            }
        }
        return S_OK;
    }

    int notify(HostId eventId, std::uintptr_t argument, void* data) {
        // Observers may subscribe or leave while being told.
        std::vector<com::Ptr<IObserver>> told;
        for (auto& [o, id] : observers_)
            if (id == eventId) told.emplace_back(o);
        for (auto& o : told) o->Notify(static_cast<IHXFDocument*>(this), eventId, argument, data);
        return static_cast<int>(told.size());
    }
    bool filter(IHXFMessage* message) {
        std::vector<com::Ptr<IMessageHook>> hooks;
        for (IMessageHook* h : hooks_) hooks.emplace_back(h);
        for (auto& h : hooks)
            if (h->FilterMessage(message) != S_OK) return false;
        return true;
    }

private:
    Host& host_;
    Document* doc_;
    bool dirty_ = false;
    std::map<DWORD, DWORD> properties_;
    std::vector<IMessageHook*> hooks_;
    std::vector<com::Ptr<IOnlineDataSink>> sinks_;
    com::Ptr<IHXFAction> currentAction_;
    std::vector<std::pair<IObserver*, HostId>> observers_;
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

class ConfigurationImpl final : public com::Object<IHXFConfiguration> {
public:
    explicit ConfigurationImpl(Host& host) : host_(host) {}
    HRESULT GetText(const OLECHAR* key, BSTR* text) override {
        if (!text) return E_POINTER;
        *text = nullptr;
        auto v = host_.extension_configuration().get(text_of(key));
        if (!v) return E_FAIL;
        *text = make_bstr(*v);
        return S_OK;
    }
    HRESULT GetValue(const OLECHAR* key, DWORD* value) override {
        if (!value) return E_POINTER;
        auto v = host_.extension_configuration().get(text_of(key));
        if (!v) return E_FAIL;
        std::string n = utf16_to_utf8(*v);
        char* end = nullptr;
        unsigned long parsed = std::strtoul(n.c_str(), &end, 0);
        if (n.empty() || *end) return E_FAIL;
        *value = static_cast<DWORD>(parsed);
        return S_OK;
    }

private:
    Host& host_;
};

class ApplicationImpl final : public com::Object<IHXFApplication, IHXFViewManager, IHXFHardwareConfiguration> {
public:
    explicit ApplicationImpl(Host& host) : host_(host) {}
    HRESULT GetVersion(DWORD* version, DWORD* build) override {
        if (!version || !build) return E_POINTER;
        *version = (host_.options_.majorVersion << 16) | (host_.options_.minorVersion & 0xFFFF);
        *build = 0;
        return S_OK;
    }
    HRESULT GetModeWord(DWORD selector, DWORD* value) override {
        if (!value) return E_POINTER;
        *value = selector == 0 ? host_.options_.modeWord : 0;
        return S_OK;
    }
    HRESULT GetMainWindow(void** window) override {
        if (!window) return E_POINTER;
        *window = mainWindow_;
        return S_OK;
    }
    HRESULT GetInstallFolder(BSTR* folder) override {
        if (!folder) return E_POINTER;
        std::u16string f = host_.options_.appDir.u16string();
        if (!f.empty() && f.back() != u'/') f += u'/';
        *folder = make_bstr(f);
        return S_OK;
    }
    HRESULT GetBoolSetting(const OLECHAR* key, BOOL* value) override {
        if (!value) return E_POINTER;
        auto v = host_.settings().get(text_of(key));
        if (!v) return E_FAIL;
        *value = (*v == u"1" || *v == u"true") ? 1 : 0;
        return S_OK;
    }
    HRESULT ShowHelp(const OLECHAR* helpSet, const OLECHAR* topic) override {
        host_.help_.push_back({text_of(helpSet), text_of(topic)});
        host_.say("[help] " + utf16_to_utf8(text_of(helpSet)) + " topic " + utf16_to_utf8(text_of(topic)));
        return S_OK;
    }
    HRESULT GetConfiguration(IHXFConfiguration** configuration) override {
        if (!configuration) return E_POINTER;
        *configuration = new ConfigurationImpl(host_);
        return S_OK;
    }
    HRESULT UpdateCommand(HostId id, IHXFCommandEnabler* enabler) override {
        if (!enabler) return E_POINTER;
        // The active view first: it takes over commands such as Copy.
        if (IHXFView* view = host_.active_view(); view && view->EnableCommand(id, enabler) == S_OK) return S_OK;
        if (Document* doc = host_.active_document())
            for (const auto& e : doc->extensions())
                if (e.document->EnableCommand(id, enabler) == S_OK) return S_OK;
        for (const auto& e : host_.class_entries()) {
            if (e.disabled || !(e.category == guids::CATID_DocumentClass)) continue;
            auto cls = com::Ptr<IHXFClassObject>(e.object).query<ICustomDocClass>();
            if (cls && cls->EnableCommand(id, enabler) == S_OK) return S_OK;
        }
        return S_FALSE;
    }
    // IHXFViewManager
    HRESULT OpenView(IHXFDocument* document, HostId viewClass) override {
        for (Document* doc = host_.active_document(); doc && doc->interface() == document;)
            return host_.open_view(*doc, viewClass) ? S_OK : E_FAIL;
        return E_INVALIDARG;
    }
    HRESULT GetConfigurationDocType(BSTR* text) override {
        if (!text) return E_POINTER;
        *text = make_bstr(host_.configuration_type());
        return S_OK;
    }
    HRESULT GetConfigurationDocument(BSTR* text) override {
        if (!text) return E_POINTER;
        *text = make_bstr(host_.configuration_document());
        return S_OK;
    }
    void* mainWindow_ = nullptr;

private:
    Host& host_;
};

// The frame of one view: the view closes itself through it.
class ViewSite final : public com::Object<IHXFViewSite> {
public:
    ViewSite(Host& host, void* frame) : host_(host), frame_(frame) {}
    HRESULT GetFrameWindow(void** window) override {
        if (!window) return E_POINTER;
        *window = frame_;
        return S_OK;
    }
    HRESULT CloseView() override {
        if (view_) host_.close_view(view_);
        view_ = nullptr;
        return S_OK;
    }
    IHXFView* view_ = nullptr;

private:
    Host& host_;
    void* frame_;
};

// The host framework's class object: hands out the services.
class FrameworkImpl final
    : public com::Object<IHXFClassObjectManager, IHXFMessageService, IHXFSettings, IHXFGuidRegistry, IHXFGuidLookup> {
public:
    explicit FrameworkImpl(Host& host) : host_(host) {
        for (HostId id : {host_ids::kMessageWindowClass, host_ids::kViewClassFactory, host_ids::kDocConnectionClass,
                          host_ids::kDocClassConnection, host_ids::kCommandObjectClass, host_ids::kCommandTableClass})
            hostClasses_[id] = com::make<HostClassImpl>(id);
    }

    // IHXFClassObjectManager
    HRESULT GetClassObject(HostId id, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (auto it = hostClasses_.find(id); it != hostClasses_.end()) return it->second->QueryInterface(riid, out);
        for (auto& e : entries_)
            if (e.type == id && !e.disabled) return e.object->QueryInterface(riid, out);
        return E_FAIL;
    }
    HRESULT RegisterClassObject(IHXFClassObject* object) override {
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
    HRESULT GetCategoryCount(const GUID* category, DWORD* count) override {
        if (!category || !count) return E_POINTER;
        *count = 0;
        for (auto& e : entries_)
            if (e.category == *category && !e.disabled) ++*count;
        return S_OK;
    }
    HRESULT GetCategoryItem(const GUID* category, DWORD index, REFIID riid, void** out) override {
        if (!category || !out) return E_POINTER;
        *out = nullptr;
        for (auto& e : entries_)
            if (e.category == *category && !e.disabled && index-- == 0) return e.object->QueryInterface(riid, out);
        return E_FAIL;
    }
    HRESULT DisableClass(HostId id) override {
        bool found = false;
        for (auto& e : entries_)
            if (e.type == id) e.disabled = found = true;
        return found ? S_OK : S_FALSE;
    }

    // IHXFMessageService: a message for the active document passes its hooks.
    HRESULT Deliver(IHXFMessage* message, std::uintptr_t) override {
        if (!message) return E_POINTER;
        Document* doc = host_.active_document();
        if (!doc) return S_FALSE;
        return doc->filter(message) ? S_OK : S_FALSE;
    }

    // IHXFSettings
    HRESULT GetValue(const OLECHAR* key, VARIANT* value) override {
        if (!value) return E_POINTER;
        VariantInit(value);
        auto v = host_.settings().get(text_of(key));
        if (!v) return E_FAIL;
        value->vt = VT_BSTR;
        value->bstrVal = make_bstr(*v);
        return S_OK;
    }
    HRESULT GetBool(const OLECHAR* key, BOOL* value) override {
        if (!value) return E_POINTER;
        auto v = host_.settings().get(text_of(key));
        if (!v) return E_FAIL;
        *value = (*v == u"1" || *v == u"true") ? 1 : 0;
        return S_OK;
    }
    HRESULT SetBool(const OLECHAR* key, BOOL value) override {
        if (!key) return E_POINTER;
        host_.settings().set(key, value ? u"1" : u"0");
        return S_OK;
    }

    // IHXFGuidRegistry: numbers from 1 in order of first sight.
    HRESULT GetNumber(const GUID* guid, DWORD* number) override {
        if (!guid || !number) return E_POINTER;
        auto [it, added] = numbers_.try_emplace(*guid, static_cast<DWORD>(numbers_.size() + 1));
        if (it->second > 0x7FFF) return E_FAIL;  // bit 31 of an identifier belongs to the host
        *number = it->second;
        return S_OK;
    }

    // IHXFGuidLookup
    HRESULT GetGuid(DWORD number, GUID* guid) override {
        if (!guid) return E_POINTER;
        auto g = guid_of(number);
        if (!g) return E_FAIL;
        *guid = *g;
        return S_OK;
    }

    std::vector<Host::ClassEntry> entries_;

    // The GUID the registry numbered `number`, if any.
    std::optional<GUID> guid_of(DWORD number) const {
        for (const auto& [g, n] : numbers_)
            if (n == number) return g;
        return std::nullopt;
    }

private:
    Host& host_;
    std::map<HostId, com::Ptr<HostClassImpl>> hostClasses_;
    std::map<GUID, DWORD> numbers_;
};

// The host's own file classes: plain compound files.
class HostFileClass final : public com::Object<ILockBytesClass, IDocFileDescr> {
public:
    HostFileClass(Host& host, const GUID& own, const char16_t* name, const char16_t* ext, const char16_t* description,
                  DWORD typeOffset)
        : host_(host), own_(own), name_(name), ext_(ext), description_(description), typeOffset_(typeOffset) {}
    HRESULT GetType(DWORD* type) override {
        if (!type) return E_POINTER;
        *type = host_.host_id(own_);
        return S_OK;
    }
    HRESULT GetClassId(const GUID** id) override {
        if (!id) return E_POINTER;
        *id = &guids::CATID_LockBytesClass;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = SysAllocString(name_);
        return S_OK;
    }
    HRESULT IsSameClass(const GUID* id) override { return id && *id == own_ ? S_OK : S_FALSE; }
    HRESULT GetFlags(DWORD, DWORD* flags) override {
        if (!flags) return E_POINTER;
        *flags = 0;
        return S_OK;
    }
    HRESULT CreateForWriting(IUnknown*, const OLECHAR* fileName, DWORD mode, int, DWORD, ILockBytes** out) override {
        return open(fileName, mode, true, out);
    }
    HRESULT OpenForReading(IUnknown*, const OLECHAR* fileName, DWORD mode, int, DWORD, ILockBytes** out) override {
        return open(fileName, mode, false, out);
    }
    HRESULT GetExtension(BSTR* ext) override {
        if (!ext) return E_POINTER;
        *ext = SysAllocString(ext_);
        return S_OK;
    }
    HRESULT GetDescription(BSTR* d) override {
        if (!d) return E_POINTER;
        *d = SysAllocString(description_);
        return S_OK;
    }
    HRESULT GetHostCode(DWORD* code) override {
        if (!code) return E_POINTER;
        *code = 3;
        return S_OK;
    }
    HRESULT GetDocumentType(DWORD* type) override {
        if (!type) return E_POINTER;
        *type = host_.host_id(guids::GUID_HostDataDocumentClass) + typeOffset_;
        return S_OK;
    }
    HRESULT GetSecondHostCode(DWORD* code) override {
        if (!code) return E_POINTER;
        *code = typeOffset_ ? 12 : 8;
        return S_OK;
    }

private:
    // The host's own documents are plain files.
    static HRESULT open(const OLECHAR* fileName, DWORD mode, bool create, ILockBytes** out) {
        if (!out || !fileName) return E_POINTER;
        *out = nullptr;
        try {
            *out = new ZEM::FileLockBytes(ZEM::String(fileName), mode, create);
            return S_OK;
        } catch (const ZEM::XZEM& e) {
            return static_cast<HRESULT>(e.code()) < 0 ? static_cast<HRESULT>(e.code()) : E_FAIL;
        }
    }
    Host& host_;
    const GUID& own_;
    const char16_t *name_, *ext_, *description_;
    DWORD typeOffset_;
};

namespace {
FrameworkImpl* framework_of(const com::Ptr<IUnknown>& p) {
    return static_cast<FrameworkImpl*>(static_cast<IHXFClassObjectManager*>(p.get()));
}
ApplicationImpl* g_app = nullptr;
}  // namespace

// ---- Document -------------------------------------------------------------------------

Document::Document(Host& host, DWORD creationFlags, std::u16string path)
    : host_(host), flags_(creationFlags), path_(std::move(path)) {
    impl_ = com::Ptr<IHXFDocument>::adopt(static_cast<IHXFDocument*>(new HostDocumentImpl(host, this)));
}

Document::~Document() { close(); }

IHXFDocument* Document::interface() const { return impl_.get(); }

bool Document::modified() const { return static_cast<HostDocumentImpl*>(impl_.get())->modified(); }

int Document::notify(HostId eventId, std::uintptr_t argument, void* data) {
    return static_cast<HostDocumentImpl*>(impl_.get())->notify(eventId, argument, data);
}

bool Document::filter(IHXFMessage* message) { return static_cast<HostDocumentImpl*>(impl_.get())->filter(message); }

bool Document::handle_command(HostId id) {
    for (auto& e : extensions_)
        if (e.document->HandleCommand(id) == S_OK) return true;
    return false;
}

std::optional<bool> Document::command_enabled(HostId id) {
    for (auto& e : extensions_) {
        auto enabler = com::make<Enabler>();
        if (e.document->EnableCommand(id, enabler.get()) == S_OK && enabler->state_) return *enabler->state_ != 0;
    }
    return std::nullopt;
}

void Document::close() {
    if (closed_) return;
    stop_sampling();
    closed_ = true;
    for (auto& e : extensions_) e.document->Detach();
    extensions_.clear();
    static_cast<HostDocumentImpl*>(impl_.get())->clear();
}


void Document::announce_ready() {
    if (ready_ || closed_) return;
    ready_ = true;
    notify(host_ids::kEventDocumentReady, reinterpret_cast<std::uintptr_t>(interface()), interface());
}

int Document::raise_event(const GUID& eventClass, DWORD offset, std::uintptr_t argument, void* data) {
    return notify(host_.host_id(eventClass) + offset, argument, data);
}

bool Document::run_message(HostId message, DWORD flags, DWORD targetType) {
    if (closed_) return false;
    auto m = com::make<HostMessage>(message, flags, targetType);
    if (filter(m.get())) return true;
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", message);
    host_.say(std::string("The operation ") + id + " was refused.");
    return false;
}

bool Document::rename_channel(std::size_t index, const std::u16string& title) {
    if (index >= data_.channels.size() || !run_message(messages::kRenameChannel)) return false;
    data_.channels[index].title = title;
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kChannelTitle, index,
                const_cast<char16_t*>(title.c_str()));
    interface()->SetDirty(1);
    return true;
}

bool Document::enable_channel(std::size_t index, bool enabled) {
    if (index >= data_.channels.size() || !run_message(messages::kEnableChannel)) return false;
    data_.channels[index].enabled = enabled;
    DWORD value = enabled ? 1 : 0;
    raise_event(guids::GUID_HostSamplingEvents, sampling_events::kChannelEnabled, index, &value);
    interface()->SetDirty(1);
    return true;
}

bool Document::set_speed(double speed) {
    if (!(speed > 0) || !run_message(messages::kSetSpeed)) return false;
    data_.speed = speed;
    raise_event(guids::GUID_HostSamplingEvents, sampling_events::kSpeed, 0, &speed);
    interface()->SetDirty(1);
    return true;
}

bool Document::change_channel_display(std::size_t index) {
    if (index >= data_.channels.size() || !run_message(messages::kChannelDisplay)) return false;
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kChannelDisplay, index, nullptr);
    return true;
}

bool Document::change_display_settings() {
    if (!run_message(messages::kDisplaySettings)) return false;
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kDisplaySettings, 0, nullptr);
    return true;
}

bool Document::edit_data() {
    if (!run_message(messages::kEditData)) return false;
    interface()->SetDirty(1);
    return true;
}

bool Document::delete_data() {
    if (!run_message(messages::kDeleteData)) return false;
    data_.blocks.clear();
    interface()->SetDirty(1);
    return true;
}

bool Document::action_event(const Action& a, DWORD how) {
    auto action = com::make<HostAction>(host_.host_id(guids::GUID_HostActionClass) + a.typeOffset, a.name, a.detail);
    auto* impl = static_cast<HostDocumentImpl*>(interface());
    impl->set_current_action(action);
    HostId message = how == kActionDone ? messages::kPerformAction : how == kActionUndone ? messages::kUndo : messages::kRedo;
    bool allowed = run_message(message);
    if (allowed) {
        raise_event(guids::GUID_HostDocumentEvents, doc_events::kAction, how, action.get());
        interface()->SetDirty(1);
    }
    impl->set_current_action(nullptr);
    return allowed;
}

bool Document::perform_action(DWORD typeOffset, const std::u16string& name, const std::u16string& detail) {
    Action a{typeOffset, name, detail};
    if (!action_event(a, kActionDone)) return false;
    undo_.push_back(std::move(a));
    redo_.clear();
    return true;
}

bool Document::undo() { return move_action(undo_, redo_, kActionUndone, "There is nothing to undo."); }

bool Document::redo() { return move_action(redo_, undo_, kActionRedone, "There is nothing to redo."); }

bool Document::move_action(std::vector<Action>& from, std::vector<Action>& to, DWORD how, const char* nothing) {
    if (from.empty()) {
        host_.say(nothing);
        return false;
    }
    if (!action_event(from.back(), how)) return false;
    to.push_back(std::move(from.back()));
    from.pop_back();
    return true;
}

bool Document::start_sampling() {
    if (sampling_) return true;
    if (!run_message(messages::kStartSampling)) return false;
    auto* impl = static_cast<HostDocumentImpl*>(interface());
    for (auto& sink : impl->sinks()) {
        IZEMString* why = nullptr;
        std::int32_t value = 0;
        HRESULT hr = sink->MaySamplingStart(&why, &value);
        std::u16string text = why ? std::u16string(why->Chars()) : std::u16string();
        if (why) why->Release();
        if (FAILED(hr)) {
            host_.say(text.empty() ? "Sampling was refused." : "Sampling was refused: " + utf16_to_utf8(text));
            return false;
        }
    }
    sampling_ = true;
    for (auto& sink : impl->sinks()) sink->SamplingStarted();
    return true;
}

void Document::record_block(std::uint32_t samplesPerChannel, bool recording) {
    if (!sampling_) return;
    auto* impl = static_cast<HostDocumentImpl*>(interface());
    std::vector<std::uint32_t> counts;
    for (const Channel& c : data_.channels) counts.push_back(c.enabled ? samplesPerChannel : 0);
    auto block = com::make<HostBlockData>(counts.size());
    auto sinks = impl->sinks();
    // The block counts once it is complete: while it is recorded, the count is of the blocks before it.
    std::uint32_t parameters[2] = {static_cast<std::uint32_t>(data_.blocks.size()), samplesPerChannel};
    for (auto& sink : sinks) {
        sink->HandOver(static_cast<IHXFBlockData*>(block.get()));
        sink->DataBlockStarted(parameters, recording ? 1 : 0);
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (!counts[i]) continue;
        block->counts[i] = counts[i];
        for (auto& sink : sinks) sink->SamplesArrived(counts[i]);
    }
    if (recording) data_.blocks.push_back(counts);
    for (auto& sink : sinks) sink->DataBlockEnded();
    if (recording) interface()->SetDirty(1);
}

std::u16string Document::sampling_description() const {
    std::size_t on = 0;
    for (const Channel& c : data_.channels) on += c.enabled ? 1 : 0;
    char b[160];
    std::snprintf(b, sizeof b, "Sampling at %g samples per second on %zu of %zu channels.", data_.speed, on,
                  data_.channels.size());
    return utf8_to_utf16(b);
}

bool Document::block_position(std::int64_t position, DWORD& block, DWORD& offset) const {
    if (position < 0) return false;
    for (std::size_t i = 0; i < data_.blocks.size(); ++i) {
        std::int64_t length = 0;
        for (std::uint32_t n : data_.blocks[i]) length = std::max<std::int64_t>(length, n);
        if (position < length) {
            block = static_cast<DWORD>(i);
            offset = static_cast<DWORD>(position);
            return true;
        }
        position -= length;
    }
    return false;
}

bool Document::fail_action(const std::u16string& name, const std::u16string& detail, const std::u16string& why) {
    auto action = com::make<HostAction>(host_.host_id(guids::GUID_HostActionClass) + action_types::kEdit, name, detail);
    if (!run_message(messages::kPerformAction)) return false;
    HostCommandFailure failure{action.get(), why.c_str()};
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kActionFailed, kActionDone, &failure);
    return true;
}

void Document::play_macro(const std::u16string& name) {
    HostMacro macro{interface(), name.c_str()};
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kMacroStarted, 0, &macro);
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kMacroEnded, 0, &macro);
}

void Document::device_message(const GUID* device, DWORD number, const std::u16string& title, const std::u16string& text,
                              const std::vector<std::uint8_t>& data) {
    HostDeviceMessage m{title.c_str(), text.c_str(), device ? host_.host_id(*device) : 0, number,
                        data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size())};
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kDeviceMessage, 0, &m);
}

void Document::stop_sampling() {
    if (!sampling_) return;
    sampling_ = false;
    for (auto& sink : static_cast<HostDocumentImpl*>(interface())->sinks()) sink->SamplingStopped();
}

// ---- Host -------------------------------------------------------------------------------

Host::Host(Options options, Output output) : options_(std::move(options)), output_(std::move(output)) {
    if (options_.home.empty()) options_.home = default_home();
    fs::path folder = options_.home / "Morvane" / "Plotara9";
    settings_ = std::make_unique<KeyValueFile>(folder / "Program Settings.ZEMCfg");
    config_ = std::make_unique<KeyValueFile>(folder / "Extensions Configuration.ZEMCfg");
    auto* fw = new FrameworkImpl(*this);
    framework_ = com::Ptr<IUnknown>::adopt(static_cast<IHXFClassObjectManager*>(fw));
    g_app = new ApplicationImpl(*this);
    // The main frame: extensions put their decorations (tool bars) into it.
    frame_ = ui::CreateWindowExW(0, u"PlotaraFrame", u"Plotara", ui::WS_OVERLAPPEDWINDOW | ui::WS_VISIBLE, nullptr, 0,
                                 [this](ui::HWND hwnd, ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam) -> ui::LRESULT {
                                     if (msg == host_ids::kFrameInsertDecoration) {
                                         auto* child = reinterpret_cast<void*>(wParam);
                                         if (!ui::IsWindow(static_cast<ui::HWND>(child))) return 0;
                                         if (lParam == 0)
                                             decorations_.insert(decorations_.begin(), child);
                                         else
                                             decorations_.push_back(child);
                                         return 1;
                                     }
                                     return ui::DefWindowProcW(hwnd, msg, wParam, lParam);
                                 });
    g_app->mainWindow_ = frame_;
    CoRegisterClassObject(guids::CLSID_HxfFramework, framework_.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                          &frameworkCookie_);
    g_host = this;
    // The host's own file classes come before any extension's.
    for (auto* c : {new HostFileClass(*this, guids::GUID_HostDataFileClass, u"PlotaraDataFile", u"zemcht",
                                      u"Plotara Data File", 0),
                    new HostFileClass(*this, guids::GUID_HostSettingsFileClass, u"PlotaraSettingsFile", u"zemset",
                                      u"Plotara Settings File", 2)}) {
        auto p = com::Ptr<ILockBytesClass>::adopt(c);
        class_objects()->RegisterClassObject(p.get());
    }
}

Host::~Host() {
    while (!documents_.empty()) close_active_document();
    if (frame_) ui::DestroyWindow(static_cast<ui::HWND>(frame_));
    frame_ = nullptr;
    decorations_.clear();
    framework_of(framework_)->entries_.clear();
    CoRevokeClassObject(frameworkCookie_);
    if (g_app) {
        g_app->Release();
        g_app = nullptr;
    }
    if (g_host == this) g_host = nullptr;
    // Extension libraries stay loaded: their exit handlers may still run.
}

IHXFApplication* Host::application() const { return g_app; }
IHXFClassObjectManager* Host::class_objects() const { return static_cast<IHXFClassObjectManager*>(framework_.get()); }
IHXFGuidRegistry* Host::guid_registry() const { return framework_of(framework_); }

HostId Host::host_id(const GUID& g) {
    DWORD n = 0;
    return SUCCEEDED(guid_registry()->GetNumber(&g, &n)) ? (n & 0xFFFF) << 16 : 0;
}

bool Host::handle_class_command(HostId id) {
    for (const auto& e : class_entries()) {
        if (e.disabled || !(e.category == guids::CATID_DocumentClass)) continue;
        auto cls = com::Ptr<IHXFClassObject>(e.object).query<ICustomDocClass>();
        if (cls && cls->HandleCommand(id) == S_OK) return true;
    }
    return false;
}

com::Ptr<IUnknown> Host::file_class(const std::u16string& extension) const {
    for (const auto& e : class_entries()) {
        if (e.disabled) continue;
        auto d = com::Ptr<IHXFClassObject>(e.object).query<IDocFileDescr>();
        com::Bstr ext;
        if (d && SUCCEEDED(d->GetExtension(ext.put())) && ext.view() == extension)
            return com::Ptr<IHXFClassObject>(e.object).query<IUnknown>();
    }
    return nullptr;
}

const std::vector<Host::ClassEntry>& Host::class_entries() const { return framework_of(framework_)->entries_; }

std::vector<std::string> Host::load_extensions() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(options_.extensionsDir, ec))
        if (e.path().extension() == ".so") files.push_back(e.path());
    if (ec) say("Cannot read the extensions folder " + options_.extensionsDir.string() + ": " + ec.message());
    std::sort(files.begin(), files.end());
    std::vector<std::string> loaded;
    std::vector<void*> handles;
    for (const fs::path& f : files) {
        void* lib = dlopen(f.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            say(std::string("Cannot load extension ") + f.filename().string() + ": " + dlerror());
            continue;
        }
        auto reg = reinterpret_cast<DllRegisterClassObjectsFn>(dlsym(lib, "DllRegisterClassObjects"));
        if (!reg) {
            say("Not an extension (no DllRegisterClassObjects): " + f.filename().string());
            dlclose(lib);
            continue;
        }
        libraries_.push_back(lib);
        handles.push_back(lib);
        loaded.push_back(f.filename().string());
        HRESULT hr = reg(application());
        if (FAILED(hr)) say(f.filename().string() + ": registration failed");
    }
    for (std::size_t i = 0; i < handles.size(); ++i) {
        auto post = reinterpret_cast<DllRegisterClassObjectsPostLoadFn>(dlsym(handles[i], "DllRegisterClassObjectsPostLoad"));
        if (post && FAILED(post())) say(loaded[i] + ": second registration phase failed");
    }
    // Menus: every class that adds commands sets them up once.
    for (const auto& e : class_entries()) {
        auto provider = com::Ptr<IHXFClassObject>(e.object).query<IHXFCommandProvider>();
        if (e.disabled || !provider || FAILED(provider->SetUpCommands())) continue;
        DWORD count = 0;
        provider->GetCommandCount(&count);
        for (DWORD i = 0; i < count; ++i) {
            com::Ptr<IHXFCommand> command;
            HostId id = 0;
            com::Bstr path;
            if (FAILED(provider->GetCommand(i, command.put())) || !command || FAILED(command->GetId(&id))) continue;
            command->GetMenuPath(path.put());
            menu_.push_back({std::u16string(path.view()), id, provider});
        }
    }
    // The frame exists: class objects that observe may decorate it.
    for (const auto& e : class_entries()) {
        if (e.disabled) continue;
        if (auto observer = com::Ptr<IHXFClassObject>(e.object).query<IObserver>())
            observer->Notify(nullptr, host_ids::kEventMainFrameCreated, reinterpret_cast<std::uintptr_t>(frame_), nullptr);
    }
    idle();
    return loaded;
}

namespace {
constexpr std::uint32_t kSamplesPerBlock = 1000;
const char16_t kContentsStream[] = u"PlotaraDocument";
const char16_t kPropertiesStream[] = u"PlotaraProperties";

std::optional<std::string> read_stream(IStorage* storage, const char16_t* name) {
    com::Ptr<IStream> stream;
    if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.put()))) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(buffer, sizeof buffer, &got))) return std::nullopt;
        if (got == 0) break;
        if (text.size() + got > ZEM::limits::kMaxHostStreamBytes) return std::nullopt;
        text.append(buffer, got);
    }
    return text;
}

HRESULT write_stream(IStorage* storage, const char16_t* name, const std::string& text) {
    com::Ptr<IStream> stream;
    HRESULT hr = storage->CreateStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, stream.put());
    if (SUCCEEDED(hr)) hr = stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
    return hr;
}
}  // namespace

std::string Host::properties_text(const std::map<DWORD, DWORD>& properties) const {
    std::string out;
    for (const auto& [key, value] : properties) {
        auto guid = framework_of(framework_)->guid_of(key >> 16);
        if (!guid) continue;  // not a class's property: nothing to keep it by
        out += utf16_to_utf8(com::guid_registry_text(*guid)) + " " + std::to_string(key & 0xFFFF) + " " +
               std::to_string(value) + "\n";
    }
    return out;
}

std::map<DWORD, DWORD> Host::properties_from_text(std::string_view text) {
    std::map<DWORD, DWORD> result;
    std::istringstream in{std::string(text)};
    std::string guidText;
    unsigned long offset = 0, value = 0;
    while (in >> guidText >> offset >> value) {
        GUID g{};
        if (offset > 0xFFFF || value > 0xFFFFFFFFul || !com::guid_from_text(utf8_to_utf16(guidText), g)) continue;
        HostId cls = host_id(g);
        bool registered = std::any_of(class_entries().begin(), class_entries().end(),
                                      [&](const ClassEntry& e) { return !e.disabled && e.type == cls; });
        if (registered && cls) result[cls + static_cast<DWORD>(offset)] = static_cast<DWORD>(value);
    }
    return result;
}

Document& Host::new_document(DWORD creationFlags, std::u16string path, bool holdReady) {
    return create_document(creationFlags, std::move(path), nullptr, nullptr, DocumentData::fresh(), holdReady);
}

Document& Host::create_document(DWORD creationFlags, std::u16string path, com::Ptr<IStorage> storage,
                                com::Ptr<ILockBytes> bytes, DocumentData data, bool holdReady) {
    documents_.push_back(std::make_unique<Document>(*this, creationFlags, std::move(path)));
    Document& doc = *documents_.back();
    doc.data_ = std::move(data);
    auto* impl = static_cast<HostDocumentImpl*>(doc.interface());
    impl->set_source(storage, bytes);
    if (storage)
        if (auto text = read_stream(storage.get(), kPropertiesStream))
            for (const auto& [key, value] : properties_from_text(*text)) impl->SetProperty(key, value);
    // One extension document per registered document class, in registration order.
    for (auto& e : framework_of(framework_)->entries_) {
        if (e.disabled || !(e.category == guids::CATID_DocumentClass)) continue;
        auto cls = com::Ptr<IHXFClassObject>(e.object).query<ICustomDocClass>();
        if (!cls) continue;
        com::Ptr<ICustomDocument> ext;
        HRESULT hr = cls->CreateDocument(doc.interface(), creationFlags, ext.put());
        if (SUCCEEDED(hr) && ext)
            doc.extensions_.push_back({e.type, e.name, ext});
        else
            say("The document class \"" + utf16_to_utf8(e.name) + "\" could not create its document.");
    }
    // An opened document's extension streams are loaded before it is ready.
    if (storage) {
        for (const auto* st : impl->streams_in_save_order()) {
            com::Ptr<IStream> stream;
            if (FAILED(storage->OpenStream(st->name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                           stream.put())))
                continue;
            // A stream its extension cannot read keeps the document from opening.
            if (HRESULT hr = st->object->Load(stream.get()); FAILED(hr)) {
                doc.close();
                documents_.pop_back();
                throw ZEM::XHResult(hr);
            }
        }
    }
    if (!holdReady) doc.announce_ready();
    return doc;
}

namespace {
std::u16string extension_of(const std::u16string& path) {
    auto slash = path.find_last_of(u'/');
    auto dot = path.find_last_of(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
    std::u16string e = path.substr(dot + 1);
    for (char16_t& c : e)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return e;
}

std::u16string reason(HRESULT hr) {
    std::u16string t = ZEM::message_for(static_cast<std::uint32_t>(hr)).c_str();
    return t.empty() ? std::u16string() : u"\n" + t;
}
}  // namespace

void Host::show_error(const std::u16string& text) const {
    void* main = nullptr;
    application()->GetMainWindow(&main);
    ui::MessageBoxW(static_cast<ui::HWND>(main), text.c_str(), u"Plotara", ui::MB_ICONERROR);
}

bool Host::save_document(Document& doc, const std::u16string& path) {
    std::u16string ext = extension_of(path);
    com::Ptr<IUnknown> fileUnknown = file_class(ext);
    auto fileClass = fileUnknown.query<ILockBytesClass>();
    if (!fileClass) {
        show_error(u"Plotara cannot save files of type \"" + ext + u"\".");
        return false;
    }
    if (!doc.run_message(messages::kSave)) return false;
    DWORD documentType = host_id(guids::GUID_HostDataDocumentClass);
    if (auto descr = fileUnknown.query<IDocFileDescr>()) descr->GetDocumentType(&documentType);

    // Every extension hears of the save first; one may refuse it.
    std::vector<com::Ptr<IHXFSaveParticipant>> told;
    for (const auto& e : doc.extensions()) {
        auto participant = e.document.query<IHXFSaveParticipant>();
        if (!participant) continue;
        // A participant that refuses still hears how the save ended.
        told.push_back(participant);
        try {
            HRESULT hr = participant->BeforeSave(path.c_str(), host_ids::kSaveKindDocument, documentType,
                                                 fileUnknown.get());
            if (FAILED(hr)) {
                for (auto& p : told) p->AfterSave(hr);
                show_error(u"The document was not saved." + reason(hr));
                return false;
            }
        } catch (const ZEM::XZEM& e) {
            for (auto& p : told) p->AfterSave(E_ABORT);
            show_error(std::u16string(e.description().view()));
            return false;
        }
    }
    HRESULT outcome = E_FAIL;
    doc.saveMessage_.clear();
    bool settingsFile = documentType == host_id(guids::GUID_HostDataDocumentClass) + 2;
    bool saved = write_document(doc, path, fileClass.get(), settingsFile, outcome);
    if (saved) doc.saveMessage_ = u"Saved " + path + u".";
    // A document saved as a data file is that file from now on (its title follows).
    if (saved && documentType == host_id(guids::GUID_HostDataDocumentClass)) doc.path_ = path;
    if (saved && doc.sampling()) {
        // Everything recorded so far went into the file while sampling went on.
        std::int64_t samples = 0;
        for (const auto& block : doc.data().blocks)
            samples += block.empty() ? 0 : *std::max_element(block.begin(), block.end());
        HostSaveWhileSampling whilst{1, 0, samples - 1};
        doc.raise_event(guids::GUID_HostDocumentEvents, doc_events::kSavedWhileSampling, 0, &whilst);
    }
    for (auto& p : told) p->AfterSave(saved ? S_OK : outcome);
    if (saved) {
        static_cast<HostDocumentImpl*>(doc.interface())->SetDirty(0);
        say("Saved " + utf16_to_utf8(path) + ".");
    }
    return saved;
}

bool Host::write_document(Document& doc, const std::u16string& path, ILockBytesClass* fileClass, bool settingsFile,
                          HRESULT& outcome) {
    // Written under a temporary name and moved over the target only when
    // complete, so a failed save never destroys the file that was there.
    std::u16string temp = path + u".saving";
    fs::path tempPath(utf16_to_utf8(temp)), finalPath(utf16_to_utf8(path));
    auto fail = [&](const std::u16string& text, HRESULT hr) {
        std::error_code ec;
        fs::remove(tempPath, ec);
        outcome = FAILED(hr) ? hr : E_FAIL;
        doc.saveMessage_ = text;
        show_error(text);
        return false;
    };
    com::Ptr<ILockBytes> bytes;
    HRESULT hr = fileClass->CreateForWriting(nullptr, temp.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE,
                                             -1, 0, bytes.put());
    if (FAILED(hr) || !bytes) return fail(u"The file \"" + path + u"\" could not be created." + reason(hr), hr);
    try {
        com::Ptr<IStorage> storage;
        hr = StgCreateDocfileOnILockBytes(bytes.get(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0,
                                          storage.put());
        if (FAILED(hr)) return fail(u"The document could not be written to \"" + path + u"\"." + reason(hr), hr);
        auto* impl = static_cast<HostDocumentImpl*>(doc.interface());
        hr = write_stream(storage.get(), kContentsStream, doc.data().serialize());
        if (SUCCEEDED(hr)) hr = write_stream(storage.get(), kPropertiesStream, properties_text(impl->properties()));
        for (const auto* st : impl->streams_in_save_order(settingsFile)) {
            if (FAILED(hr)) break;
            com::Ptr<IStream> stream;
            hr = storage->CreateStream(st->name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0,
                                       stream.put());
            if (SUCCEEDED(hr)) hr = st->object->Save(stream.get(), 1);
        }
        // Acquisition goes on while the file is written.
        if (doc.sampling()) doc.record_block(kSamplesPerBlock);
        if (SUCCEEDED(hr)) hr = storage->Commit(STGC_DEFAULT);
        if (FAILED(hr)) return fail(u"The document could not be written to \"" + path + u"\"." + reason(hr), hr);
        storage.reset();
        // The file class completes its file (a signed file is signed here).
        if (auto z = bytes.query<IZEMLockBytes>()) {
            hr = z->Finish();
            if (FAILED(hr)) return fail(u"The file \"" + path + u"\" could not be completed." + reason(hr), hr);
        }
        bytes.reset();
    } catch (const ZEM::XZEM& e) {
        bytes.reset();
        return fail(std::u16string(e.description().view()), static_cast<HRESULT>(e.code()));
    } catch (const ZEM::XHResult& e) {
        bytes.reset();
        return fail(u"The document could not be written to \"" + path + u"\"." + reason(e.hresult()), e.hresult());
    } catch (const std::exception& e) {
        bytes.reset();
        return fail(u"The document could not be written to \"" + path + u"\": " + utf8_to_utf16(e.what()), E_FAIL);
    }
    std::error_code ec;
    fs::rename(tempPath, finalPath, ec);
    if (ec) return fail(u"The file \"" + path + u"\" could not be replaced: " + sys::utf8_to_utf16(ec.message()), E_FAIL);
    outcome = S_OK;
    return true;
}

Document* Host::open_document(const std::u16string& path, OpenMode mode, bool holdReady) {
    std::u16string ext = extension_of(path);
    auto fileClass = file_class(ext).query<ILockBytesClass>();
    if (!fileClass) {
        show_error(u"Plotara cannot open files of type \"" + ext + u"\".");
        return nullptr;
    }
    com::Ptr<ILockBytes> bytes;
    HRESULT hr = fileClass->OpenForReading(nullptr, path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, -1, 0,
                                           bytes.put());
    if (FAILED(hr) || !bytes) {
        std::u16string why = reason(hr);
        if (hr == static_cast<HRESULT>(ZEM::ZEM_E_GENERAL)) why = u"\nNot a valid ZRV file.";
        show_error(u"The file \"" + path + u"\" could not be opened." + why);
        return nullptr;
    }
    com::Ptr<IStorage> storage;
    hr = StgOpenStorageOnILockBytes(bytes.get(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                                    storage.put());
    std::optional<std::string> contents;
    if (SUCCEEDED(hr)) contents = read_stream(storage.get(), kContentsStream);
    std::string why;
    std::optional<DocumentData> data;
    if (contents) data = DocumentData::parse(*contents, why);
    if (!data) {
        show_error(u"The file \"" + path + u"\" is not a Plotara document." +
                   (why.empty() ? u"" : u"\n" + utf8_to_utf16("The document's contents are damaged: " + why + ".")));
        return nullptr;
    }
    DWORD flags = 0;
    switch (mode) {
        case OpenMode::Normal: break;
        case OpenMode::AsSettings: flags = host_ids::kCreateNew | host_ids::kCreateFromSettingsFile; break;
        case OpenMode::Imported: flags = host_ids::kCreateImported; break;
        case OpenMode::Recovered: flags = host_ids::kCreateRecovered; break;
    }
    // A document made from a settings file is a new, untitled document.
    std::u16string docPath = mode == OpenMode::AsSettings ? std::u16string() : path;
    Document* doc = nullptr;
    try {
        doc = &create_document(flags, docPath, storage, bytes, std::move(*data), holdReady);
    } catch (const ZEM::XHResult&) {
        say("The file " + utf16_to_utf8(path) + " was not opened: a part of it could not be read.");
        return nullptr;
    }
    say("Opened " + utf16_to_utf8(path) + ".");
    return doc;
}

std::u16string Host::configuration_type() const {
    return u"<!DOCTYPE hardware [ <!ELEMENT hardware (Device, Software, Pods)> <!ELEMENT Device (#PCDATA)> "
           u"<!ELEMENT Software (#PCDATA)> <!ELEMENT Pods (#PCDATA)> ]>";
}

std::u16string Host::configuration_document() const {
    std::string version = std::to_string(options_.majorVersion) + "." + std::to_string(options_.minorVersion);
    return u"<hardware><Device><![CDATA[Plotara simulated input]]></Device><Software><![CDATA[Plotara " +
           utf8_to_utf16(version) + u"]]></Software><Pods><![CDATA[" + pods_ + u"]]></Pods></hardware>";
}

void Host::change_input_hardware(const std::u16string& pods) {
    pods_ = pods;
    for (auto& d : documents_)
        d->raise_event(guids::GUID_HostHardwareEvents, hardware_events::kInputChanged, 0, nullptr);
}

void Host::close_active_document() {
    if (documents_.empty()) return;
    // Its views go first.
    for (std::size_t i = views_.size(); i-- > 0;)
        if (i < views_.size() && views_[i].doc == documents_.back().get()) close_view(views_[i].view.get());
    documents_.back()->close();
    documents_.pop_back();
}

void Host::idle() {
    for (void* d : decorations_) ui::SendMessageW(static_cast<ui::HWND>(d), host_ids::kFrameIdle, 0, 0);
    for (void* d : decorations_) {
        for (const auto& band : ui::rebar_bands(static_cast<ui::HWND>(d))) {
            if (!band.child) continue;
            std::string line = band_line(d, band.child);
            auto& shown = shownBands_[band.child];
            if (line != shown) {
                shown = line;
                say(line);
            }
        }
    }
}

std::string Host::band_line(void* decoration, void* child) const {
    return "[" + utf16_to_utf8(ui::window_text(static_cast<ui::HWND>(decoration))) + "] " +
           utf16_to_utf8(ui::window_text(static_cast<ui::HWND>(child)));
}

std::vector<std::string> Host::band_lines() const {
    std::vector<std::string> lines;
    for (void* d : decorations_)
        for (const auto& band : ui::rebar_bands(static_cast<ui::HWND>(d)))
            if (band.child) lines.push_back(band_line(d, band.child));
    return lines;
}

bool Host::open_view(Document& doc, HostId viewClass) {
    // One view per document and class: an open one becomes the active view.
    for (std::size_t i = 0; i < views_.size(); ++i) {
        if (views_[i].doc != &doc || views_[i].viewClass != viewClass) continue;
        OpenView keep = views_[i];
        views_.erase(views_.begin() + static_cast<std::ptrdiff_t>(i));
        views_.push_back(keep);
        return true;
    }
    com::Ptr<IHXFViewClass> cls;
    for (const auto& e : class_entries())
        if (!e.disabled && e.type == viewClass) cls = com::Ptr<IHXFClassObject>(e.object).query<IHXFViewClass>();
    if (!cls) return false;
    com::Bstr title, docTitle;
    cls->GetTitle(title.put());
    doc.interface()->GetTitle(docTitle.put());
    std::u16string caption = std::u16string(title.view()) + u" - " + std::u16string(docTitle.view());
    ui::HWND frame = ui::CreateWindowExW(0, u"PlotaraView", caption.c_str(), ui::WS_CHILD | ui::WS_VISIBLE,
                                         static_cast<ui::HWND>(frame_), 0);
    if (!frame) return false;
    auto site = com::make<ViewSite>(*this, frame);
    com::Ptr<IHXFView> view;
    if (FAILED(cls->CreateView(doc.interface(), site.get(), view.put())) || !view) {
        ui::DestroyWindow(frame);
        return false;
    }
    site->view_ = view.get();
    views_.push_back({&doc, viewClass, frame, view});
    ViewSize size{400, 300};
    view->Notify(host_ids::kEventViewPreferredSize, 0, &size);
    void* window = nullptr;
    view->GetWindow(&window);
    ui::MoveWindow(frame, 0, 0, size.cx, size.cy, 1);
    ui::MoveWindow(static_cast<ui::HWND>(window), 0, 0, size.cx, size.cy, 1);
    return true;
}

HostId Host::view_class(const std::u16string& name) const {
    for (const auto& e : class_entries())
        if (!e.disabled && e.category == guids::CATID_ViewClass && e.name == name) return e.type;
    return 0;
}

IHXFView* Host::active_view() const {
    Document* doc = active_document();
    for (auto it = views_.rbegin(); it != views_.rend(); ++it)
        if (it->doc == doc) return it->view.get();
    return nullptr;
}

void* Host::view_frame(IHXFView* view) const {
    for (const auto& v : views_)
        if (v.view.get() == view) return v.frame;
    return nullptr;
}

void Host::close_view(IHXFView* view) {
    for (auto it = views_.begin(); it != views_.end(); ++it) {
        if (it->view.get() != view) continue;
        OpenView gone = *it;
        views_.erase(it);
        gone.view->Close();
        ui::DestroyWindow(static_cast<ui::HWND>(gone.frame));
        return;
    }
}

bool Host::run_menu_command(HostId id) {
    Document* doc = active_document();
    if (doc && doc->handle_command(id)) return true;
    for (const auto& m : menu_)
        if (m.id == id && m.owner->RunCommand(id, doc ? doc->interface() : nullptr) == S_OK) return true;
    return false;
}

bool Host::message_to_active_view(HostId message) {
    IHXFView* view = active_view();
    if (!view) return false;
    auto m = com::make<HostMessage>(message, 0, 0);
    return view->HandleMessage(m.get()) == S_OK;
}

HostId document_event(Host& host, DWORD offset) { return host.host_id(guids::GUID_HostDocumentEvents) + offset; }

}  // namespace plotara

// The host framework library's class object, for modules loaded without the
// host program having registered it.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(clsid == guids::CLSID_HxfFramework)) return CLASS_E_CLASSNOTAVAILABLE;
    static plotara::Host* fallback = nullptr;
    if (!plotara::g_host) fallback = new plotara::Host(plotara::Options{}, nullptr);
    (void)fallback;
    return plotara::g_host->class_objects()->QueryInterface(riid, out);
}
