// KeyringLoader: fills a keyring with the certificates of the user's "My"
// store on a thread of its own, so that a dialog lists keys as they come.
//
// Each certificate whose description can be made and written as text gets a
// key id (from 1000 upwards, in the store's order) and a key blob holding a
// key container with KeyID (the description text), Name and File (the two
// texts the owner gave, empty when none). A certificate that cannot be
// described, or whose description has no text (a name holding "|", which no
// KeyID could find again), is skipped and the load goes on. A standard
// exception while handling one certificate ends the load with ReportError
// ("Error '%1' loading from private keyring '%2', and public keyring '%3'",
// both keyrings being the "My" store here).
//
// The loader attaches itself to the keyring when made and detaches when its
// run ends. It stops between certificates when asked (Stop) or when the
// keyring is abandoned; an abandoned loader that was never started detaches
// then, so the keyring and the loader do not keep each other alive.
//
// Threads: Run (and the keyring's broadcasts it causes) on the loader's own
// thread; construction, Start and Stop on the owner's.
#pragma once

#include <string>

#include "platform/crypto/cert.h"
#include "sigilant/background_op.h"
#include "sigilant/certificate_description.h"
#include "sigilant/keyring.h"

struct IKeyringLoader : IUnknown {
    static constexpr IID iid = make_guid("8F4D2B61-C9E3-47A5-B0D8-3A6E19C75F24");
    using base = IUnknown;
};

namespace Sigilant {

class KeyringLoader : public BackgroundOp<IKeyringClient, IKeyringLoader>, public MessSys::MessageReceiver {
public:
    static constexpr std::int32_t kFirstKeyId = 1000;

    // Attaches to `keyring` (when it accepts the loader as a client).
    explicit KeyringLoader(IKeyringClient* keyring, std::u16string name = {}, std::u16string file = {});

    std::uint32_t Run() override;
    void receive(const MessSys::Message& message) override;

protected:
    // Makes a certificate's description; true when it identifies the
    // certificate. A seam for tests, which fail or throw on chosen ones.
    virtual bool Describe(wincrypt::PCCERT_CONTEXT certificate, CertificateDescription& description);

private:
    void load(IKeyringClient& keyring);

    const std::u16string name_, file_;
};

}  // namespace Sigilant
