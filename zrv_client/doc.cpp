#include "zrv_client/doc.h"

#include "interfaces/annalix.h"

namespace ZRV {

namespace {
const Hxf::HostIdOf kDocClassId(guids::GUID_ZRVDocClass);
const Hxf::HostIdOf kAnnalixClassId(guids::GUID_AnnalixDocClass);

// Characters that would end the event text early are written as entities;
// the audit log reads them back as the same characters.
std::u16string xml_text(std::u16string_view s) {
    std::u16string r;
    r.reserve(s.size());
    for (char16_t c : s) {
        switch (c) {
            case u'&': r += u"&amp;"; break;
            case u'<': r += u"&lt;"; break;
            case u'>': r += u"&gt;"; break;
            default: r += c;
        }
    }
    return r;
}
}  // namespace

HostId doc_class_id() { return kDocClassId.get(); }

void send_audit_event(IHXFDocument* document, std::u16string_view eventText, DWORD sender) {
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    if (!manager || !document) return;
    com::Ptr<IAnnalix> annalix;
    if (FAILED(manager->GetClassObject(kAnnalixClassId.get(), IAnnalix::iid, annalix.put_void())) || !annalix) return;
    com::Ptr<IHXFDocument> top;
    if (FAILED(document->GetTopLevelDocument(top.put())) || !top) top = com::Ptr<IHXFDocument>(document);
    ZEM::String text(eventText);
    annalix->AddEvent(top.get(), text.rep(), sender);
}

Doc::Doc(Hxf::HxfDocumentClassBase* owner, IHXFDocument* hostDocument, DWORD creationFlags)
    : HxfDocument(owner, hostDocument), config_(Configuration::read(host_program_folder())) {
    name_ = ZEM::String(u"ZRV Document");
    // The configuration is the first thing every document records.
    send_event(u"ZRV Client", xml_text(config_.report().view()));
    // A new document that is neither made from a settings file nor restored
    // after a crash starts as a ZRV document; opened files do not.
    constexpr DWORD kNew = host_ids::kCreateNew;
    zrvStatus_ = (creationFlags & kNew) &&
                 !(creationFlags & (host_ids::kCreateFromSettingsFile | host_ids::kCreateRecovered));
}

void Doc::send_event(std::u16string_view name, std::u16string_view details, DWORD sender) {
    std::u16string text = u"<event name=\"";
    text.append(name).append(u"\">").append(details).append(u"</event>");
    send_audit_event(host_document(), text, sender);
}

Doc* Doc::of(IHXFDocument* hostDocument) {
    if (!hostDocument) return nullptr;
    com::Ptr<ICustomDocument> doc;
    if (FAILED(hostDocument->GetExtensionDocument(doc_class_id(), ICustomDocument::iid, doc.put_void())) || !doc)
        return nullptr;
    return dynamic_cast<Doc*>(doc.get());
}

ZEM::String Doc::status_text() {
    return ZEM::String(zrvStatus_ ? u"ZRV Document" : u"Non-ZRV Document");
}

DocClass::DocClass() : HxfDocumentClass<Doc>(u"ZRV Document", nullptr, guids::GUID_ZRVDocClass, 0, 0, 1) {}

}  // namespace ZRV
