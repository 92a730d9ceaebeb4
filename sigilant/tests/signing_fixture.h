// Byte ranges over a document held in memory, as the ZRV client hands them
// to the signing and verification providers, and signatures made the way the
// client makes them: the signing provider's header written after the
// document, the document's ranges and the header's bytes signed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/sigblob.h"
#include "interfaces/signature.h"
#include "platform/crypto/keystore.h"
#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"
#include "sigilant/auth_agent.h"
#include "sigilant/key_blob.h"
#include "sigilant/signature.h"
#include "sigilant/signature_texts.h"
#include "sigilant/tests/pki_fixture.h"

namespace Sigilant::fixtures {

using RangeList = std::vector<std::pair<std::int64_t, std::int64_t>>;

class Ranges final : public com::Object<IFileRange> {
public:
    Ranges(std::string data, RangeList ranges) : in_(std::move(data)), d_{std::move(ranges), &in_} {}
    HRESULT GetRanges(FileRangeDescriptor** d) override {
        *d = &d_;
        return S_OK;
    }
    HRESULT AddRange(std::int64_t first, std::int64_t last) override {
        d_.ranges.emplace_back(first, last);
        return S_OK;
    }

private:
    std::istringstream in_;
    FileRangeDescriptor d_;
};

// The document's signer sink: what the provider tells it.
class Sink final : public com::Object<IZRVUI> {
public:
    HRESULT SetSignatureInfo(IZEMString* purpose, IZEMString* signer, IZEMString* signer2, IZEMString* stamp,
                             IZEMString* stamp2) override {
        for (IZEMString* s : {purpose, signer, signer2, stamp, stamp2}) told.emplace_back(ZEM::String(s).view());
        return S_OK;
    }
    std::vector<std::u16string> told;
};

inline com::Ptr<IOpaqueSigBlob> text_blob(std::u16string_view text) {
    auto blob = com::make<ZEM::OpaqueSigBlob>();
    EXPECT_EQ(ZEM::set_blob_text(blob.get(), text), S_OK);
    return com::Ptr<IOpaqueSigBlob>(blob.get());
}

// A document as stored: its bytes with the header after them, the ranges
// that verify it, and the stored signature text in its two parts.
struct SignedDocument {
    std::string file;
    RangeList ranges;
    std::u16string header;  // ends with the marker line
    std::u16string hex;
    std::u16string text() const { return header + hex; }
};

inline constexpr char16_t kKeyPassword[] = u"key pass";

// The valid leaf's key in "My", under kKeyPassword; the leaf must be there.
inline void save_signing_key() {
    const Ctx cert(pki().valid);
    ASSERT_TRUE(wincrypt::save_private_key(cert.get(), wincrypt::RsaKey::share(pki().leaf_key),
                                           wincrypt::KeyProtection::High, kKeyPassword));
}

// Signs `document` over `ranges` with the valid leaf (save_signing_key),
// as Ann Example of `login`; `edit` may change the header before it is
// written and signed.
inline SignedDocument sign_document(std::string document, RangeList ranges, std::u16string login = u"LAB\\ann",
                                    const std::function<void(std::u16string&)>& edit = {}) {
    SignedDocument out;
    AttributeContainer request;
    request.Set(keys::kName, u"Ann Example");
    request.Set(keys::kPurpose, u"Approval");
    request.Set(keys::kLogin, login);
    request.Set(keys::kKeyID, describe(pki().valid).ToText());
    request.Set(keys::kFile, u"/data/run.sigcht");
    auto provider = com::make<Signature>();
    com::Ptr<IOpaqueSigBlob> req = text_blob(request.Serialize().view()), header, signature;
    req->SetSink(com::make<Sink>().get());
    provider->CreateSigBlob(header.put());
    provider->CreateSigBlob(signature.put());
    EXPECT_EQ(provider->PrepareSignature(req.get(), header.get()), S_OK);
    out.header = ZEM::blob_text(header.get()).value_or(u"");
    if (edit) edit(out.header);
    out.ranges = ranges;
    out.file = std::move(document);
    const std::vector<std::uint8_t> headerBytes = ZEM::utf16le_bytes(out.header);
    ranges.emplace_back(out.file.size(), out.file.size() + headerBytes.size() - 1);
    out.file.append(headerBytes.begin(), headerBytes.end());

    std::ostringstream transcript;
    auto driver = std::make_shared<ui::AnswersDriver>(transcript);
    driver->add_password(kKeyPassword);
    ui::set_driver(driver);
    auto signed_ranges = com::make<Ranges>(out.file, ranges);
    EXPECT_EQ(provider->SignStream(req.get(), signed_ranges.get(), signature.get()), S_OK) << transcript.str();
    ui::set_driver(nullptr);
    out.hex = ZEM::blob_text(signature.get()).value_or(u"");
    return out;
}

// The stored text of a signature by `login` with the valid leaf, made now,
// for the server's checks (its signature bytes are not looked at there).
inline std::u16string signature_by(std::u16string_view login, std::u16string_view cookie = {}) {
    AttributeContainer h;
    h.Set(keys::kType, kFormatTag);
    h.Set(keys::kName, u"Ann Example");
    h.Set(keys::kLogin, login);
    h.Set(keys::kKeyID, describe(pki().valid).ToText());
    h.Set(keys::kTimeStamp, time_stamp_text(ZEM::DateTime::now()));
    h.Set(keys::kFile, u"/data/run.sigcht");
    if (!cookie.empty()) h.Set(keys::kAuthCookie, cookie);
    return header_text(h) + u"00 ";
}

// The server's consent to a signature by this account with the valid leaf:
// the grant's cookie.
inline std::u16string grant_signature(const Network::ServerLocation& where, const Bytes& certificate = pki().valid) {
    AttributeContainer key;
    key.Set(keys::kKeyID, describe(certificate).ToText());
    key.Set(keys::kName, u"Ann Example");
    auto blob = com::make<OpaqueKeyBlobEx>();
    EXPECT_EQ(blob->set_text(key.Serialize().view()), S_OK);
    auto agent = com::make<AuthAgent>(where);
    ZEM::String message, cookie;
    EXPECT_TRUE(agent->Sign(blob.get(), message, cookie)) << sys::utf16_to_utf8(message.view());
    return std::u16string(cookie.view());
}

}  // namespace Sigilant::fixtures
