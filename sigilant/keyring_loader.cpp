#include "sigilant/keyring_loader.h"

#include <exception>
#include <stdexcept>

#include "framework/exceptions.h"
#include "framework/format.h"
#include "sigilant/attribute_container.h"
#include "sigilant/certificate_store.h"
#include "sigilant/key_blob.h"
#include "sigilant/resource.h"

namespace Sigilant {

namespace {
// The store the keys come from, named for both keyrings of the error text:
// the store holds the certificates and stands for their private keys.
constexpr std::u16string_view kStoreName = u"My";

void report(IKeyringClient& keyring, std::u16string_view error) {
    const ZEM::String text = ZEM::format(ZEM::String::load(ZEM::this_module(), ids::kKeyringLoadError, true).view(),
                                         error, kStoreName, kStoreName);
    com::Ptr<IZEMString> ref = com::Ptr<IZEMString>::adopt(text.interface_ref());
    keyring.ReportError(ref.get());
}
}  // namespace

KeyringLoader::KeyringLoader(IKeyringClient* keyring, std::u16string name, std::u16string file)
    : name_(std::move(name)), file_(std::move(file)) {
    SetClient(keyring);
    if (keyring) keyring->AttachClient(static_cast<IKeyringLoader*>(this));
}

bool KeyringLoader::Describe(wincrypt::PCCERT_CONTEXT certificate, CertificateDescription& description) {
    return description.FromCertificate(certificate);
}

std::uint32_t KeyringLoader::Run() {
    com::Ptr<IKeyringClient> keyring = GetClient();
    if (!keyring) return static_cast<std::uint32_t>(E_FAIL);
    load(*keyring);
    keyring->DetachClient(static_cast<IKeyringLoader*>(this));
    return S_OK;
}

void KeyringLoader::load(IKeyringClient& keyring) {
    UsersCertificateStore store;
    std::int32_t id = kFirstKeyId;
    wincrypt::PCCERT_CONTEXT certificate = nullptr;
    try {
        while ((certificate = store.Next(certificate)) != nullptr) {
            CertificateDescription description;
            if (!Describe(certificate, description)) continue;
            const std::u16string keyId = description.ToText();
            if (keyId.empty()) continue;
            // Tested after the slow step, so a stop asked meanwhile adds nothing more.
            if (IsStopRequested()) break;
            AttributeContainer container;
            container.Set(u"KeyID", keyId);
            container.Set(u"Name", name_);
            container.Set(u"File", file_);
            auto blob = com::make<OpaqueKeyBlobEx>();
            if (blob->set_text(container.Serialize().view()) != S_OK) throw std::length_error("key container too long");
            keyring.AddKey(id++, blob.get());
        }
    } catch (const ZEM::XZEM& e) {
        report(keyring, e.description().view());
    } catch (const AttributeException&) {
        // It carries no text of its own; the name or file text broke the rules.
        report(keyring, u"Invalid key container value");
    } catch (const std::exception& e) {
        report(keyring, ZEM::String::from_utf8(e.what()).view());
    }
    if (certificate) wincrypt::CertFreeCertificateContext(certificate);
}

void KeyringLoader::receive(const MessSys::Message& message) {
    if (!dynamic_cast<const KeyringAbandoned*>(&message)) return;
    // Runs on the thread that abandons the keyring, with its receiver lock
    // held: waiting here for Run (which may be broadcasting) would deadlock.
    RequestStop();
    if (ThreadId() == std::thread::id()) {
        // Never started: no run will detach it. Keep it alive across the
        // detach, which may drop the keyring's reference to it.
        com::Ptr<IKeyringLoader> self(this);
        if (com::Ptr<IKeyringClient> keyring = GetClient()) keyring->DetachClient(static_cast<IKeyringLoader*>(this));
    }
}

}  // namespace Sigilant
