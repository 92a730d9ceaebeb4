// The host framework's services (Hxf) in one class object, the one extensions
// find under CLSID_HxfFramework: the class-object manager with the GUID
// registry and the host's own classes (the connections of document classes
// and documents), the message service and the program settings; and what
// the print-out decorators give when the host prints. Everything here runs
// on the host's user-interface thread.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "interfaces/host.h"
#include "interfaces/izemstring.h"

namespace plotara {

enum class Outcome;  // host/session.h
class DocConnection;
class DocClassConnection;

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

// The host framework's class object: hands out the services.
class FrameworkImpl final
    : public com::Object<IHXFClassObjectManager, IHXFMessageService, IHXFSettings, IHXFGuidRegistry, IHXFGuidLookup> {
public:
    explicit FrameworkImpl(Host& host);

    // IHXFClassObjectManager
    HRESULT GetClassObject(HostId id, REFIID riid, void** out) override;
    HRESULT RegisterClassObject(IHXFClassObject* object) override;
    HRESULT GetCategoryCount(const GUID* category, DWORD* count) override;
    HRESULT GetCategoryItem(const GUID* category, DWORD index, REFIID riid, void** out) override;
    HRESULT DisableClass(HostId id) override;

    // IHXFMessageService: a message for the active document passes its hooks.
    HRESULT Deliver(IHXFMessage* message, std::uintptr_t) override;

    // IHXFSettings
    HRESULT GetValue(const OLECHAR* key, VARIANT* value) override;
    HRESULT GetBool(const OLECHAR* key, BOOL* value) override;
    HRESULT SetBool(const OLECHAR* key, BOOL value) override;

    // IHXFGuidRegistry: numbers from 1 in order of first sight.
    HRESULT GetNumber(const GUID* guid, DWORD* number) override;

    // IHXFGuidLookup
    HRESULT GetGuid(DWORD number, GUID* guid) override;

    std::vector<Host::ClassEntry> entries_;

    // The GUID the registry numbered `number`, if any.
    std::optional<GUID> guid_of(DWORD number) const;

    // ---- What the connections ask of the host.
    // The open document whose COM face is `face`; null when there is none
    // (closed, or not one of the host's documents).
    Document* document_of(IHXFDocument* face) const;
    std::size_t document_count() const;
    // Whether a class registered under `id` is disabled.
    bool class_disabled(HostId id) const;
    // The newest view of a document; null when it has none.
    IHXFView* newest_view(const Document& doc) const;
    Host& host() const { return host_; }

    // The connections alive now, oldest first; each adds and removes itself.
    std::vector<DocClassConnection*> classConnections_;
    std::vector<DocConnection*> docConnections_;

private:
    Host& host_;
    std::map<HostId, com::Ptr<IHXFHostClass>> hostClasses_;
    std::map<GUID, DWORD> numbers_;
};

// The framework object behind the host's class-object manager pointer.
inline FrameworkImpl* framework_of(const com::Ptr<IUnknown>& p) {
    return static_cast<FrameworkImpl*>(static_cast<IHXFClassObjectManager*>(p.get()));
}
inline FrameworkImpl* framework_of(IHXFClassObjectManager* manager) { return static_cast<FrameworkImpl*>(manager); }

// What the print-out decorators (category CATID_PrintoutDecorator, in
// registration order) give as the footer of a page of a printout,
// in the text form `format` (kPrintoutTextWrapped, kPrintoutTextHtml or 0).
// A decorator that places its decoration elsewhere gives no footer.
struct PrintoutFooter {
    std::u16string decorator;  // its name
    HRESULT result;
    std::u16string text;  // when the result is S_OK
};
std::vector<PrintoutFooter> printout_footers(Host& host, IHXFPrintout* printout, DWORD page, DWORD format);

// plotara's "footer [wrap|html]": the footers of the active document's first
// page, one decorator after the other ("[NAME] " and its text).
Outcome footer_verb(Host& host, const std::string& arg, std::ostream& out, std::string& error);
// plotara's "connections": for every document class, the host documents its
// connection counts; for each extension document of the active document, the
// events it received (event identifier and how often).
Outcome connections_verb(Host& host, std::ostream& out);

}  // namespace plotara
