/*
 * Implements the application object that extensions receive, answering each query from the Host it
 * was built with. This covers version and mode word from the host options, the install folder,
 * settings, help requests, configuration texts, command enabling, view opening, hardware
 * configuration texts and the add-on list. Every method with an out pointer rejects a null one
 * with E_POINTER before reading host state, and text results are new BSTRs from make_bstr.
 */
#include "host/application.h"

#include <cstdlib>

#include "host/addons.h"
#include "host/com_text.h"
#include "host/document.h"
#include "platform/sys/codepage.h"

namespace plotara {

using sys::utf16_to_utf8;

namespace {

// The extension configuration as the extensions read it: texts and numbers by key.
class ConfigurationImpl final : public com::Object<IHXFConfiguration> {
public:
    explicit ConfigurationImpl(Host& host) : host_(host) {}
    HRESULT GetText(const OLECHAR* key, BSTR* text) override {
        if (!text) return E_POINTER;
        *text = nullptr;
        // A missing key gives E_FAIL with the out BSTR left null.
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
        // Base 0 accepts decimal, 0x hex or leading-0 octal, so "0x10" yields 16; an empty value
        // or any trailing character gives E_FAIL and leaves *value untouched.
        unsigned long parsed = std::strtoul(n.c_str(), &end, 0);
        if (n.empty() || *end) return E_FAIL;
        *value = static_cast<DWORD>(parsed);
        return S_OK;
    }

private:
    Host& host_;
};

}  // namespace

HRESULT ApplicationImpl::GetVersion(DWORD* version, DWORD* build) {
    if (!version || !build) return E_POINTER;
    *version = (host_.options_.majorVersion << 16) | (host_.options_.minorVersion & 0xFFFF);
    *build = 0;
    return S_OK;
}

HRESULT ApplicationImpl::GetModeWord(DWORD selector, DWORD* value) {
    if (!value) return E_POINTER;
    *value = selector == 0 ? host_.options_.modeWord : 0;
    return S_OK;
}

HRESULT ApplicationImpl::GetMainWindow(void** window) {
    if (!window) return E_POINTER;
    *window = mainWindow_;
    return S_OK;
}

HRESULT ApplicationImpl::GetInstallFolder(BSTR* folder) {
    if (!folder) return E_POINTER;
    std::u16string f = host_.options_.appDir.u16string();
    // A non-empty folder always ends in a slash, so callers can append file names directly.
    if (!f.empty() && f.back() != u'/') f += u'/';
    *folder = make_bstr(f);
    return S_OK;
}

HRESULT ApplicationImpl::GetBoolSetting(const OLECHAR* key, BOOL* value) {
    if (!value) return E_POINTER;
    auto v = host_.settings().get(text_of(key));
    if (!v) return E_FAIL;
    *value = (*v == u"1" || *v == u"true") ? 1 : 0;
    return S_OK;
}

HRESULT ApplicationImpl::ShowHelp(const OLECHAR* helpSet, const OLECHAR* topic) {
    // The request is kept in the host's help list and also announced through say; the call always
    // succeeds.
    host_.help_.push_back({text_of(helpSet), text_of(topic)});
    host_.say("[help] " + utf16_to_utf8(text_of(helpSet)) + " topic " + utf16_to_utf8(text_of(topic)));
    return S_OK;
}

HRESULT ApplicationImpl::GetConfiguration(IHXFConfiguration** configuration) {
    if (!configuration) return E_POINTER;
    *configuration = new ConfigurationImpl(host_);
    return S_OK;
}

HRESULT ApplicationImpl::UpdateCommand(HostId id, IHXFCommandEnabler* enabler) {
    if (!enabler) return E_POINTER;
    // The active view first: it takes over commands such as Copy.
    if (IHXFView* view = host_.active_view(); view && view->EnableCommand(id, enabler) == S_OK) return S_OK;
    // Next come the active document's extension documents in registration order, then every
    // enabled document class that implements ICustomDocClass; the first S_OK ends the search, and
    // S_FALSE means no one took the command.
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

HRESULT ApplicationImpl::OpenView(IHXFDocument* document, HostId viewClass) {
    // Succeeds only for the active document's own interface; any other document pointer, or no
    // active document, gives E_INVALIDARG.
    for (Document* doc = host_.active_document(); doc && doc->interface() == document;)
        return host_.open_view(*doc, viewClass) ? S_OK : E_FAIL;
    return E_INVALIDARG;
}

HRESULT ApplicationImpl::GetConfigurationDocType(BSTR* text) {
    if (!text) return E_POINTER;
    *text = make_bstr(host_.configuration_type());
    return S_OK;
}

HRESULT ApplicationImpl::GetConfigurationDocument(BSTR* text) {
    if (!text) return E_POINTER;
    *text = make_bstr(host_.configuration_document());
    return S_OK;
}

HRESULT ApplicationImpl::GetCount(DWORD* count) {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(host_.add_ons().size());
    return S_OK;
}

HRESULT ApplicationImpl::GetItem(DWORD index, IHXFAddOn** addOn) {
    if (!addOn) return E_POINTER;
    *addOn = nullptr;
    if (index >= host_.add_ons().size()) return E_INVALIDARG;
    *addOn = make_addon_item(host_.add_ons()[index]).detach();
    return S_OK;
}

}  // namespace plotara
