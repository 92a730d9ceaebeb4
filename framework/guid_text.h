// A GUID with its two text forms, each formatted once and kept for reuse.
#pragma once

#include "framework/zem_string.h"
#include "platform/com/guid.h"

namespace ZEM {

class GuidText {
public:
    explicit GuidText(const GUID& g) : guid_(g) {}
    const GUID& guid() const { return guid_; }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    const String& registry_form() const {
        if (registry_.empty()) registry_ = String(com::guid_registry_text(guid_));
        return registry_;
    }
    // "_XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX_", where braces are not allowed.
    const String& identifier_form() const {
        if (identifier_.empty()) identifier_ = String(com::guid_identifier_text(guid_));
        return identifier_;
    }

private:
    GUID guid_;
    mutable String registry_, identifier_;
};

}  // namespace ZEM
