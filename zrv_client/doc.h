// ZRV::Doc: the ZRV client's part of every host document, and its class.
#pragma once

#include "framework/hxf.h"
#include "zrv_client/config.h"

namespace ZRV {

class DocClass;

class Doc : public Hxf::HxfDocument {
public:
    Doc(Hxf::HxfDocumentClassBase* owner, IHXFDocument* hostDocument, DWORD creationFlags);

    bool zrv_status() const { return zrvStatus_; }
    const Configuration& configuration() const { return config_; }

    // Sends an audit event "<event name=...>details</event>" to the audit log
    // of this document, if the audit-log extension is there.
    void send_event(std::u16string_view name, std::u16string_view details, DWORD sender = 0);

    // The ZRV::Doc of a host document, or null.
    static Doc* of(IHXFDocument* hostDocument);

protected:
    ZEM::String status_text() override;

private:
    Configuration config_;
    bool zrvStatus_ = false;
};

class DocClass : public Hxf::HxfDocumentClass<Doc> {
public:
    DocClass();
};

// Host identifier of the ZRV document class.
HostId doc_class_id();

// Sends an event text to the audit log through IAnnalix; dropped silently
// when the audit-log extension is not there.
void send_audit_event(IHXFDocument* document, std::u16string_view eventText, DWORD sender);

}  // namespace ZRV
