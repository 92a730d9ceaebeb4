/*
 * Sets up the extension's document class. Its event table sends the key-management command to
 * ShowKeyManagement and reports that command as enabled. When commands are set up, the class adds
 * the menu entry and then asks the host's command class to create its command-setup object.
 * command_class fetches that host class under a static mutex and keeps it for later calls.
 */
#include "sigilant/doc.h"

#include <mutex>

#include "framework/zem_string.h"
#include "platform/ui/msgbox.h"
#include "sigilant/key_management.h"
#include "sigilant/resource.h"

namespace Sigilant {
namespace {

// The command's identifier is this base plus one.
const Hxf::HostIdOf kCommandBase(kKeyManagementCommandGuid);

// The host's command class, asked once per process and kept.
IHXFHostClass* command_class() {
    static std::mutex lock;
    static com::Ptr<IHXFHostClass> kept;
    std::lock_guard g(lock);
    // When the manager is missing or GetClassObject fails, kept stays null and the next call asks
    // again.
    if (!kept)
        if (IHXFClassObjectManager* manager = Hxf::class_object_manager())
            manager->GetClassObject(host_ids::kCommandObjectClass, IHXFHostClass::iid, kept.put_void());
    return kept.get();
}

}  // namespace

Doc::Doc(Hxf::HxfDocumentClassBase* owner, IHXFDocument* hostDocument, DWORD)
    : HxfDocument(owner, hostDocument) {
    name_ = ZEM::String(u"Sigilant Document");
}

DocClass::DocClass()
    : HxfDocumentClass<Doc>(u"Sigilant Document", const_cast<GUID*>(&kSigilantDocClassGuid), kSigilantDocClassGuid,
                            Hxf::HostIdOf(kSigilantDocClassGuid).get(), 0, 1) {}

HostId DocClass::KeyManagementCommand() { return kCommandBase.get() + 1; }

Hxf::EventTable& DocClass::event_table() {
    static Hxf::EventEntry entries[] = {
        Hxf::on_command<DocClass, &DocClass::on_key_management>(&DocClass::KeyManagementCommand),
        Hxf::on_enable<DocClass, &DocClass::enable_key_management>(&DocClass::KeyManagementCommand),
        Hxf::end_of_table(),
    };
    static Hxf::EventTable table(entries);
    return table;
}

void DocClass::set_up_commands() {
    // The menu path fits a buffer of 32 characters with its terminator.
    static constexpr char16_t kMenuPath[32] = u"Edit|Preferences|Key Management";
    add_command_with_id(KeyManagementCommand(), kMenuPath,
                        ZEM::String::load(ZEM::this_module(), ids::kCertificateManagementCommand, true));
    if (IHXFHostClass* commands = command_class()) {
        // Only the creation matters; the returned object is released when nothing leaves scope.
        com::Ptr<IUnknown> nothing;
        commands->CreateObject(nullptr, nullptr, nullptr, host_ids::kCommandsSetUp, nothing.put());
    }
}

void DocClass::on_key_management(HostId) { ShowKeyManagement(nullptr); }

void DocClass::enable_key_management(HostId, IHXFCommandEnabler* enabler) {
    // A null enabler is ignored.
    if (enabler) enabler->SetEnabled(0xFFFF);
}

}  // namespace Sigilant
