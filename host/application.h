// The application object the extensions are given at load time: the host's
// version and mode word, the main window, the installation folder, boolean
// settings, help requests, the extension configuration, command enabling,
// the view manager and the input hardware's configuration.
#pragma once

#include "host/host.h"
#include "interfaces/host.h"

namespace plotara {

class ApplicationImpl final
    : public com::Object<IHXFApplication, IHXFViewManager, IHXFHardwareConfiguration, IHXFAddOnList> {
public:
    explicit ApplicationImpl(Host& host) : host_(host) {}
    HRESULT GetVersion(DWORD* version, DWORD* build) override;
    HRESULT GetModeWord(DWORD selector, DWORD* value) override;
    HRESULT GetMainWindow(void** window) override;
    HRESULT GetInstallFolder(BSTR* folder) override;
    HRESULT GetBoolSetting(const OLECHAR* key, BOOL* value) override;
    HRESULT ShowHelp(const OLECHAR* helpSet, const OLECHAR* topic) override;
    HRESULT GetConfiguration(IHXFConfiguration** configuration) override;
    HRESULT UpdateCommand(HostId id, IHXFCommandEnabler* enabler) override;
    // IHXFViewManager
    HRESULT OpenView(IHXFDocument* document, HostId viewClass) override;
    // IHXFHardwareConfiguration
    HRESULT GetConfigurationDocType(BSTR* text) override;
    HRESULT GetConfigurationDocument(BSTR* text) override;
    // IHXFAddOnList: the host's add-ons
    HRESULT GetCount(DWORD* count) override;
    HRESULT GetItem(DWORD index, IHXFAddOn** addOn) override;
    void* mainWindow_ = nullptr;

private:
    Host& host_;
};

}  // namespace plotara
