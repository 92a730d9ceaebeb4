#include "host/framework.h"

#include <algorithm>
#include <ostream>

#include "host/com_text.h"
#include "host/commands.h"
#include "host/document.h"
#include "host/frame.h"
#include "host/host_document.h"
#include "host/print.h"
#include "host/printout.h"
#include "host/session.h"
#include "platform/sys/codepage.h"

namespace plotara {

using sys::utf16_to_utf8;

namespace {

std::u16string name_of(IHXFClassObject* object) {
    com::Bstr name;
    if (!object || FAILED(object->GetName(name.put()))) return {};
    return std::u16string(name.view());
}

template <class I>
com::Ptr<I> query(IUnknown* object) {
    com::Ptr<I> p;
    if (object) object->QueryInterface(I::iid, p.put_void());
    return p;
}

// Keeps the framework alive for as long as a connection needs it: a class
// may hold its connection until its library's exit handlers run.
com::Ptr<IUnknown> keep(FrameworkImpl& fw) {
    return com::Ptr<IUnknown>(static_cast<IUnknown*>(static_cast<IHXFClassObjectManager*>(&fw)));
}

template <class T>
void forget(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// The host's message handler of one document, the end of its extensions'
// message chains. The host takes the messages it knows: the active-view
// messages (Copy, Print, Print Preview) go to the document's newest view;
// the host's own operations (identifiers with bit 31 set) pass the
// document's message hooks as the message service delivers them, and count
// as taken when no hook cancels them. The rest goes to the children, else it
// is left unhandled.
class DocMessageHandler final : public com::Object<IMessageHandler> {
public:
    DocMessageHandler(FrameworkImpl& fw, com::Ptr<IHXFDocument> document)
        : fw_(fw), keep_(keep(fw)), document_(std::move(document)) {}
    ~DocMessageHandler() override {
        for (IMessageHandler* c : children_) c->Release();
    }

    HRESULT HandleMessage(IHXFMessage* message) override {
        if (!message) return E_POINTER;
        HostId id = 0;
        Document* doc = fw_.document_of(document_.get());
        if (!doc || FAILED(message->GetId(&id))) return S_FALSE;
        if (taken_by_host(*doc, id, message)) return S_OK;
        // A child may add or remove children while it is asked: each is kept
        // alive for its turn and skipped once removed.
        std::vector<com::Ptr<IMessageHandler>> children(children_.begin(), children_.end());
        for (auto& c : children)
            if (std::find(children_.begin(), children_.end(), c.get()) != children_.end() &&
                c->HandleMessage(message) == S_OK)
                return S_OK;
        return S_FALSE;
    }
    HRESULT AddChild(IMessageHandler* child) override {
        if (!child) return E_POINTER;
        child->AddRef();
        children_.push_back(child);
        return S_OK;
    }
    HRESULT RemoveChild(IMessageHandler* child) override {
        auto it = std::find(children_.begin(), children_.end(), child);
        if (it == children_.end()) return E_FAIL;
        children_.erase(it);
        child->Release();
        return S_OK;
    }
    // The end of the chain has no use for its owner.
    HRESULT SetOwner(IMessageHandler*) override { return S_OK; }

private:
    bool taken_by_host(Document& doc, HostId id, IHXFMessage* message) {
        using namespace host_ids;
        if (id == kMessageCopy || id == kMessagePrint || id == kMessagePrintPreview) {
            IHXFView* view = fw_.newest_view(doc);
            return view && view->HandleMessage(message) == S_OK;
        }
        return (id & 0x80000000u) && doc.filter(message);
    }

    FrameworkImpl& fw_;
    com::Ptr<IUnknown> keep_;
    com::Ptr<IHXFDocument> document_;
    std::vector<IMessageHandler*> children_;
};

}  // namespace

// ---- The connections ----------------------------------------------------------------

// The host side of a document class (host class 0x80000012).
class DocClassConnection final : public com::Object<IHXFDocClassConnection> {
public:
    DocClassConnection(FrameworkImpl& fw, std::u16string className)
        : fw_(fw), keep_(keep(fw)), className_(std::move(className)) {
        fw_.classConnections_.push_back(this);
    }
    ~DocClassConnection() override { forget(fw_.classConnections_, this); }

    // The host makes documents of one kind, data documents, and every
    // document class serves them: the count is of all open host documents.
    HRESULT GetHostDocumentCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<DWORD>(fw_.document_count());
        return S_OK;
    }
    const std::u16string& class_name() const { return className_; }

private:
    FrameworkImpl& fw_;
    com::Ptr<IUnknown> keep_;
    std::u16string className_;
};

// The host side of one extension document (host class 0x80000011). The
// extension document holds it until it detaches; it holds the host
// document's face, which answers for the document while it is open.
class DocConnection final : public com::Object<IHXFDocConnection> {
public:
    DocConnection(FrameworkImpl& fw, std::u16string className, com::Ptr<IHXFDocument> document)
        : fw_(fw), keep_(keep(fw)), className_(std::move(className)), document_(std::move(document)) {
        fw_.docConnections_.push_back(this);
    }
    ~DocConnection() override { forget(fw_.docConnections_, this); }

    // The host's own handling of a command for its document comes first. It
    // runs nothing itself; it keeps from running what must not run: a
    // command of a disabled class (the upper half of a command identifier is
    // its class's identifier) and a command that the document's command
    // state disables (an extension's enabler answered 0). Both are swallowed
    // (S_OK, not run) and the person is told; every other command is the
    // extension's to run (S_FALSE).
    HRESULT OfferCommand(HostId id) override {
        Document* doc = fw_.document_of(document_.get());
        if (!doc) return E_FAIL;
        HostId cls = id & 0xFFFF0000u;
        if (cls && fw_.class_disabled(cls)) {
            fw_.host().say("Command " + hex32(id) + " belongs to a disabled class; the host did not run it.");
            return S_OK;
        }
        if (auto enabled = doc->command_enabled(id); enabled && !*enabled) {
            fw_.host().say("Command " + hex32(id) + " is disabled for the document; the host did not run it.");
            return S_OK;
        }
        return S_FALSE;
    }

    HRESULT GetNextMessageHandler(IMessageHandler** next) override {
        if (!next) return E_POINTER;
        *next = nullptr;
        if (!fw_.document_of(document_.get())) return E_FAIL;
        if (!handler_) handler_ = com::make<DocMessageHandler>(fw_, document_);
        *next = handler_.get();
        (*next)->AddRef();
        return S_OK;
    }

    // The path of every event of the document to the extension document.
    HRESULT RegisterObserver(IObserver* observer) override {
        if (!observer) return E_POINTER;
        Document* doc = fw_.document_of(document_.get());
        if (!doc) return E_FAIL;
        return static_cast<HostDocumentImpl*>(doc->interface())->register_observer(observer);
    }

    HRESULT ObserverNotified(IUnknown*, HostId eventId, std::uintptr_t, void*) override {
        ++events_[eventId];
        return S_OK;
    }

    const std::u16string& class_name() const { return className_; }
    IHXFDocument* document() const { return document_.get(); }
    // How often the extension document received each event.
    const std::map<HostId, unsigned>& events() const { return events_; }

private:
    FrameworkImpl& fw_;
    com::Ptr<IUnknown> keep_;
    std::u16string className_;
    com::Ptr<IHXFDocument> document_;
    com::Ptr<IMessageHandler> handler_;
    std::map<HostId, unsigned> events_;
};

namespace {

// Makes the connections: the first object is the extension's document
// class; a document's connection also needs one of the host's open
// documents and the extension document. Holds the framework by reference
// only: the framework owns it.
class HostClassImpl final : public com::Object<IHXFHostClass> {
public:
    HostClassImpl(FrameworkImpl& fw, HostId id) : fw_(fw), id_(id) {}
    HRESULT CreateObject(IUnknown* owner, IUnknown* document, IUnknown* extensionDocument, DWORD,
                         IUnknown** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        auto cls = query<ICustomDocClass>(owner);
        if (!cls) return E_INVALIDARG;
        std::u16string name = name_of(cls.get());
        if (id_ == host_ids::kDocClassConnection) {
            *out = static_cast<IHXFDocClassConnection*>(new DocClassConnection(fw_, std::move(name)));
            return S_OK;
        }
        auto doc = query<IHXFDocument>(document);
        if (!doc || !extensionDocument || !fw_.document_of(doc.get())) return E_INVALIDARG;
        *out = static_cast<IHXFDocConnection*>(new DocConnection(fw_, std::move(name), doc));
        return S_OK;
    }

private:
    FrameworkImpl& fw_;
    HostId id_;
};

}  // namespace

// Of the host's own classes the connections, the command objects and the
// view-class connections are made: nothing asks the others (the message
// window, the command table) for an object, so they are not offered (asking
// gives no object, as for any class that is not registered).
FrameworkImpl::FrameworkImpl(Host& host) : host_(host) {
    for (HostId id : {host_ids::kDocConnectionClass, host_ids::kDocClassConnection})
        hostClasses_[id] = com::make<HostClassImpl>(*this, id);
    hostClasses_[host_ids::kCommandObjectClass] = make_command_object_class();
    hostClasses_[host_ids::kViewClassFactory] = make_view_class_factory(host);
}

Document* FrameworkImpl::document_of(IHXFDocument* face) const {
    if (!face) return nullptr;
    for (const auto& d : host_.documents_)
        if (d->interface() == face) return d.get();
    return nullptr;
}

std::size_t FrameworkImpl::document_count() const { return host_.documents_.size(); }

bool FrameworkImpl::class_disabled(HostId id) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Host::ClassEntry& e) { return e.type == id && e.disabled; });
}

IHXFView* FrameworkImpl::newest_view(const Document& doc) const {
    for (auto it = host_.views_.rbegin(); it != host_.views_.rend(); ++it)
        if (it->doc == &doc) return it->view.get();
    return nullptr;
}

HRESULT FrameworkImpl::GetClassObject(HostId id, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (auto it = hostClasses_.find(id); it != hostClasses_.end()) return it->second->QueryInterface(riid, out);
    for (auto& e : entries_)
        if (e.type == id && !e.disabled) return e.object->QueryInterface(riid, out);
    return E_FAIL;
}

HRESULT FrameworkImpl::RegisterClassObject(IHXFClassObject* object) {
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

HRESULT FrameworkImpl::GetCategoryCount(const GUID* category, DWORD* count) {
    if (!category || !count) return E_POINTER;
    *count = 0;
    for (auto& e : entries_)
        if (e.category == *category && !e.disabled) ++*count;
    return S_OK;
}

HRESULT FrameworkImpl::GetCategoryItem(const GUID* category, DWORD index, REFIID riid, void** out) {
    if (!category || !out) return E_POINTER;
    *out = nullptr;
    for (auto& e : entries_)
        if (e.category == *category && !e.disabled && index-- == 0) return e.object->QueryInterface(riid, out);
    return E_FAIL;
}

HRESULT FrameworkImpl::DisableClass(HostId id) {
    bool found = false;
    for (auto& e : entries_)
        if (e.type == id) e.disabled = found = true;
    return found ? S_OK : S_FALSE;
}

HRESULT FrameworkImpl::Deliver(IHXFMessage* message, std::uintptr_t) {
    if (!message) return E_POINTER;
    Document* doc = host_.active_document();
    if (!doc) return S_FALSE;
    return doc->filter(message) ? S_OK : S_FALSE;
}

HRESULT FrameworkImpl::GetValue(const OLECHAR* key, VARIANT* value) {
    if (!value) return E_POINTER;
    VariantInit(value);
    auto v = host_.settings().get(text_of(key));
    if (!v) return E_FAIL;
    value->vt = VT_BSTR;
    value->bstrVal = make_bstr(*v);
    return S_OK;
}

HRESULT FrameworkImpl::GetBool(const OLECHAR* key, BOOL* value) {
    if (!value) return E_POINTER;
    auto v = host_.settings().get(text_of(key));
    if (!v) return E_FAIL;
    *value = (*v == u"1" || *v == u"true") ? 1 : 0;
    return S_OK;
}

HRESULT FrameworkImpl::SetBool(const OLECHAR* key, BOOL value) {
    if (!key) return E_POINTER;
    host_.settings().set(key, value ? u"1" : u"0");
    return S_OK;
}

HRESULT FrameworkImpl::GetNumber(const GUID* guid, DWORD* number) {
    if (!guid || !number) return E_POINTER;
    auto [it, added] = numbers_.try_emplace(*guid, static_cast<DWORD>(numbers_.size() + 1));
    if (it->second > 0x7FFF) return E_FAIL;  // bit 31 of an identifier belongs to the host
    *number = it->second;
    return S_OK;
}

HRESULT FrameworkImpl::GetGuid(DWORD number, GUID* guid) {
    if (!guid) return E_POINTER;
    auto g = guid_of(number);
    if (!g) return E_FAIL;
    *guid = *g;
    return S_OK;
}

std::optional<GUID> FrameworkImpl::guid_of(DWORD number) const {
    for (const auto& [g, n] : numbers_)
        if (n == number) return g;
    return std::nullopt;
}

// ---- Printing ---------------------------------------------------------------------

std::vector<PrintoutFooter> printout_footers(Host& host, IHXFPrintout* printout, DWORD page, DWORD format) {
    std::vector<PrintoutFooter> footers;
    for (const PrintoutDecorator& d : printout_decorators(host)) {
        if (d.placement != kPrintoutPlacementFooter) continue;
        PrintoutFooter footer{d.name, E_FAIL, {}};
        IZEMString* text = nullptr;
        footer.result = d.decorator->GetText(printout, page, format, &text);
        if (text) {
            if (footer.result == S_OK && text->Chars()) footer.text = text->Chars();
            text->Release();
        }
        footers.push_back(std::move(footer));
    }
    return footers;
}

Outcome footer_verb(Host& host, const std::string& arg, std::ostream& out, std::string& error) {
    DWORD format = 0;
    if (arg == "wrap") {
        format = kPrintoutTextWrapped;
    } else if (arg == "html") {
        format = kPrintoutTextHtml;
    } else if (!arg.empty()) {
        error = "footer takes nothing, \"wrap\" or \"html\"";
        return Outcome::BadUsage;
    }
    Document* doc = host.active_document();
    if (!doc) {
        error = "there is no document";
        return Outcome::Failed;
    }
    com::Ptr<HostPrintout> printout = make_document_printout(doc->interface(), PrintLayout::of(doc->data()).pages());
    std::vector<PrintoutFooter> footers = printout_footers(host, printout.get(), 1, format);
    if (footers.empty()) out << "No print-out decorator gives a footer.\n";
    bool allGiven = true;
    for (const PrintoutFooter& f : footers) {
        std::string name = utf16_to_utf8(f.decorator);
        if (f.result != S_OK) {
            out << "The print-out decorator \"" << name << "\" gave no footer.\n";
            allGiven = false;
            continue;
        }
        std::string text = utf16_to_utf8(f.text);
        out << "[" << name << "] " << text << (text.empty() || text.back() != '\n' ? "\n" : "");
    }
    out << std::flush;
    if (!allGiven) error = "a print-out decorator gave no footer";
    return allGiven ? Outcome::Done : Outcome::Failed;
}

Outcome connections_verb(Host& host, std::ostream& out) {
    FrameworkImpl& fw = *framework_of(host.class_objects());
    for (DocClassConnection* c : fw.classConnections_) {
        DWORD n = 0;
        if (FAILED(c->GetHostDocumentCount(&n))) continue;
        out << "Class \"" << utf16_to_utf8(c->class_name()) << "\": " << n
            << (n == 1 ? " host document.\n" : " host documents.\n");
    }
    if (Document* doc = host.active_document()) {
        for (DocConnection* c : fw.docConnections_) {
            if (c->document() != doc->interface()) continue;
            out << "Events of \"" << utf16_to_utf8(c->class_name()) << "\":";
            const char* separator = " ";
            for (const auto& [id, n] : c->events()) {
                out << separator << hex32(id) << " x" << n;
                separator = ", ";
            }
            out << (c->events().empty() ? " none.\n" : ".\n");
        }
    }
    out << std::flush;
    return Outcome::Done;
}

}  // namespace plotara
