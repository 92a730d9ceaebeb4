/*
 * Tests the search for incompatible active add-ons and the warning text built from their names.
 * Fakes of the host application and of an add-on stand in for the host. App hands out its addOns
 * vector through GetCount and GetItem, and each AddOn answers with the flags, class identifier and
 * name it was built with.
 */
#include <gtest/gtest.h>

#include "framework/hxf.h"
#include "zrv_client/addons.h"

namespace {

class AddOn final : public com::Object<IHXFAddOn> {
public:
    AddOn(std::u16string name, GUID id, DWORD flags) : name_(std::move(name)), id_(id), flags_(flags) {}
    HRESULT GetFlags(DWORD* f) override {
        *f = flags_;
        return S_OK;
    }
    HRESULT GetClassGuid(GUID* g) override {
        *g = id_;
        return S_OK;
    }
    HRESULT GetName(BSTR* n) override {
        *n = SysAllocStringLen(name_.data(), static_cast<std::uint32_t>(name_.size()));
        return S_OK;
    }

private:
    std::u16string name_;
    GUID id_;
    DWORD flags_;
};

// An application with an add-on list.
class App final : public com::Object<IHXFApplication, IHXFAddOnList> {
public:
    std::vector<com::Ptr<AddOn>> addOns;
    HRESULT GetVersion(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetModeWord(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetMainWindow(void** w) override {
        *w = nullptr;
        return S_OK;
    }
    HRESULT GetInstallFolder(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetBoolSetting(const OLECHAR*, BOOL*) override { return E_NOTIMPL; }
    HRESULT ShowHelp(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
    HRESULT GetConfiguration(IHXFConfiguration**) override { return E_NOTIMPL; }
    HRESULT UpdateCommand(HostId, IHXFCommandEnabler*) override { return E_NOTIMPL; }
    HRESULT GetCount(DWORD* n) override {
        *n = static_cast<DWORD>(addOns.size());
        return S_OK;
    }
    HRESULT GetItem(DWORD i, IHXFAddOn** a) override {
        // An index past the end gives E_INVALIDARG. Otherwise the add-on gets an extra reference,
        // because the caller takes one.
        if (i >= addOns.size()) return E_INVALIDARG;
        *a = addOns[i].get();
        (*a)->AddRef();
        return S_OK;
    }
};

const GUID kOther = make_guid("00000000-0000-0000-0000-0000000000AA");

// Only active add-ons of the table count, in the host's order.
TEST(AddOns, OnlyActiveIncompatibleAddOnsAreListed) {
    auto app = com::make<App>();
    // Traced: flags 8 and 8 | 0x31 are listed and flags 4 is not. "Harmless" has flags 8 but a
    // class identifier outside the table, so it is left out. The result keeps the vector's order.
    app->addOns = {com::make<AddOn>(u"Video Capture", guids::GUID_IncompatibleAddOn2, 8),
                   com::make<AddOn>(u"Inactive", guids::GUID_IncompatibleAddOn1, 4),
                   com::make<AddOn>(u"Active, other bits", guids::GUID_IncompatibleAddOn1, 8 | 0x31),
                   com::make<AddOn>(u"Harmless", kOther, 8)};
    EXPECT_EQ(ZRV::incompatible_active_addons(app.get()),
              (std::vector<std::u16string>{u"Video Capture", u"Active, other bits"}));
    // A null application yields an empty list rather than a failure.
    EXPECT_TRUE(ZRV::incompatible_active_addons(nullptr).empty());
}

TEST(AddOns, WarningTextNamesEachAddOnAfterItsSentence) {
    // One name takes the singular sentence and two take the plural. In both, a blank line follows
    // the sentence, then one indented bullet line per name, each ending in a newline.
    EXPECT_EQ(ZRV::addon_warning_text({u"A"}),
              u"The following Plotara addon is not compatible with the use of ZRV Client and will be disabled:\n\n"
              u"  \u2022 A\n");
    EXPECT_EQ(ZRV::addon_warning_text({u"A", u"B"}),
              u"The following Plotara addons are not compatible with the use of ZRV Client and will be disabled:\n\n"
              u"  \u2022 A\n  \u2022 B\n");
}

}  // namespace
