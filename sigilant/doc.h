// The signature extension's document class and document. The document
// carries no behaviour of its own; the class adds the key-management command
// ("Edit|Preferences|Key Management") to the host, always enabled.
#pragma once

#include "framework/hxf.h"

namespace Sigilant {

inline constexpr GUID kSigilantExtensionGuid = make_guid("9B3C6E21-7D48-4F5A-B1E2-3C4D5E6F7A80");
inline constexpr GUID kSigilantDocClassGuid = make_guid("9B3C6E21-7D48-4F5A-B1E2-3C4D5E6F7A82");
inline constexpr GUID kKeyManagementCommandGuid = make_guid("9B3C6E21-7D48-4F5A-B1E2-3C4D5E6F7A83");

class Doc final : public Hxf::HxfDocument {
public:
    Doc(Hxf::HxfDocumentClassBase* owner, IHXFDocument* hostDocument, DWORD creationFlags);
};

class DocClass final : public Hxf::HxfDocumentClass<Doc> {
    HXF_EVENT_TABLE(Hxf::HxfDocumentClass<Doc>)

public:
    DocClass();
    // The key-management command's identifier.
    static HostId KeyManagementCommand();

protected:
    void set_up_commands() override;

private:
    void on_key_management(HostId id);
    void enable_key_management(HostId id, IHXFCommandEnabler* enabler);
};

}  // namespace Sigilant
