// The verification provider and its checks: signature texts recognised,
// signatures the signing provider made verified over the document's ranges
// (and refused once a byte of a range or of the header changes), the
// certificate swap caught, cancellation, the correspondence table, and the
// server check against a real zrv-authd.
#include "sigilant/signature_verify.h"

#include <gtest/gtest.h>

#include "framework/exceptions.h"
#include "framework/sigblob.h"
#include "platform/crypto/serialize.h"
#include "platform/sys/codepage.h"
#include "sigilant/auth_agent.h"
#include "sigilant/hex_text.h"
#include "sigilant/range_hasher.h"
#include "sigilant/signature_texts.h"
#include "sigilant/tests/authd_fixture.h"
#include "sigilant/tests/signing_fixture.h"

namespace Sigilant {
namespace {

using fixtures::Bytes;
using fixtures::pki;
using fixtures::RangeList;
using fixtures::Ranges;
using fixtures::SignedDocument;
using fixtures::text_blob;

// Replaces the first occurrence of from. A missing from is reported as a test failure and the text
// comes back unchanged, so a case that edits nothing cannot quietly pass as the unedited
// signature.
std::u16string replaced(std::u16string text, std::u16string_view from, std::u16string_view to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::u16string::npos) << sys::utf16_to_utf8(from);
    if (at != std::u16string::npos) text.replace(at, from.size(), to);
    return text;
}

// A header of this extension's form with only a Type and a Name.
std::u16string minimal_header(std::u16string_view type) {
    AttributeContainer c;
    c.Set(keys::kType, type);
    c.Set(keys::kName, u"Ann Example");
    // header_text appends the marker line, so hex can be appended directly to the result.
    return header_text(c);
}

// Deterministic file content: the i/251 term adds 1 or 2 between positions i and i+256, so byte
// i+256 always differs from byte i and the content never repeats every 256 bytes.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
    return s;
}

// The HRESULT from VerifySignatureText together with the result it filled in.
struct Verified {
    HRESULT hr;
    CryptoCheckResult result;
};
Verified verify(std::u16string_view text, const std::string& file, const RangeList& ranges,
                IIsCancelledCallback* cancelled = nullptr) {
    auto source = com::make<Ranges>(file, ranges);
    // hr starts as E_UNEXPECTED, so a missing assignment cannot look like success.
    Verified v{E_UNEXPECTED, {}};
    v.hr = VerifySignatureText(text_blob(text).get(), source.get(), cancelled, &v.result);
    return v;
}

// Cancels at the given ask and counts the asks.
class CancelAt final : public com::Object<IIsCancelledCallback> {
public:
    explicit CancelAt(int at) : at_(at) {}
    // S_OK means cancelled. The count goes up before the comparison, so CancelAt(3) answers
    // S_FALSE twice and S_OK on the third ask, while CancelAt(0) never cancels because the first
    // count is already 1.
    HRESULT IsCancelled() override { return ++asked == at_ ? S_OK : S_FALSE; }
    int asked = 0;

private:
    const int at_;
};

TEST(SignatureVerify, ClassObjectAndAcceptance) {
    auto verify = com::make<SignatureVerify>();
    const GUID* id = nullptr;
    ASSERT_EQ(verify->GetClassId(&id), S_OK);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(*id, guids::CATID_VerificationProvider);
    // S_OK only for the verification category; the signature category gives S_FALSE.
    EXPECT_EQ(verify->IsSameClass(&guids::CATID_VerificationProvider), S_OK);
    EXPECT_EQ(verify->IsSameClass(&guids::CATID_SignatureProvider), S_FALSE);
    BSTR name = nullptr;
    ASSERT_EQ(verify->GetName(&name), S_OK);
    EXPECT_EQ(std::u16string_view(name), u"ZRV Sigilant Verify Object");
    // GetName hands back a BSTR that the caller owns, hence SysFreeString.
    SysFreeString(name);
    // All four Accepts methods answer S_OK even with null arguments.
    EXPECT_EQ(verify->AcceptsVerification(nullptr), S_OK);
    EXPECT_EQ(verify->AcceptsServerCheckExternal(nullptr), S_OK);
    EXPECT_EQ(verify->AcceptsServerCheckInternal(nullptr), S_OK);
    EXPECT_EQ(verify->AcceptsCorrespondenceCheck(nullptr, nullptr), S_OK);
    com::Ptr<IOpaqueSigBlob> blob;
    ASSERT_EQ(verify->CreateSigBlob(blob.put()), S_OK);
    EXPECT_TRUE(ZEM::blob_bytes(blob.get()).empty());
}

TEST(SignatureVerify, IsOurFormat) {
    const std::u16string marker = u"\n" + std::u16string(kSignatureMarker) + u"\n";
    const struct {
        const char* what;
        std::u16string text;
        HRESULT expected;
    } cases[] = {
        {"the format written", minimal_header(kFormatTag) + u"00 ab ", S_OK},
        {"the older format", minimal_header(kFormatTagV10) + u"00 ab ", S_OK},
        {"another format", minimal_header(u"ZRV/X509-MSC v2.0 A") + u"00 ", S_FALSE},
        {"no Type", u"ContainerVersion= 1\nName= x" + marker, S_FALSE},
        {"no line feed before the marker", std::u16string(kSignatureMarker) + u"\n00 ", S_FALSE},
        {"no line feed after the marker", minimal_header(kFormatTag).substr(0, minimal_header(kFormatTag).size() - 1),
         S_FALSE},
        {"a header line that breaks the rules", u"Type= ZRV/X509-MSC v1.1 A\nbad=key= x" + marker, S_FALSE},
        {"garbage", u"\xFFFF\x0001\xD800 <>", S_FALSE},
    };
    auto provider = com::make<SignatureVerify>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Texts are passed as UTF-16LE bytes; S_OK means the provider recognises the format.
        const std::vector<std::uint8_t> bytes = ZEM::utf16le_bytes(c.text);
        EXPECT_EQ(provider->IsOurFormat(static_cast<int>(bytes.size()), bytes.data()), c.expected);
        // An odd trailing byte is not part of the text.
        std::vector<std::uint8_t> odd = bytes;
        odd.push_back(0x41);
        EXPECT_EQ(provider->IsOurFormat(static_cast<int>(odd.size()), odd.data()), c.expected);
    }
    // A null buffer and a negative length are both refused with S_FALSE.
    EXPECT_EQ(provider->IsOurFormat(0, nullptr), S_FALSE);
    EXPECT_EQ(provider->IsOurFormat(-4, "abcd"), S_FALSE);
}

// The check passes when the internal bytes are a prefix of the external bytes: equal, extended, or
// an empty internal copy. A changed byte, a match found later in the external copy, or a shorter
// external copy fails, and missing blobs fail with their own texts.
TEST(SignatureVerify, Correspondence) {
    const std::string internal = "header and signature";
    const struct {
        const char* what;
        const char* internal;  // null: no blob
        const char* external;
        int state;
        std::u16string_view text;
    } cases[] = {
        {"the same copy", "header and signature", "header and signature", kVerifyPassed, u""},
        {"an external copy that goes on", "header and signature", "header and signature and more", kVerifyPassed, u""},
        {"an empty internal copy", "", "anything", kVerifyPassed, u""},
        {"one byte changed", "header and signature", "header and signaturf", kVerifyFailed, u""},
        {"the internal copy later in the external one", "signature", "header and signature", kVerifyFailed, u""},
        {"a shorter external copy", "header and signature", "header", kVerifyFailed, u""},
        {"no external copy", "header", nullptr, kVerifyFailed, u"No corresponding external signature"},
        {"no internal copy", nullptr, "header", kVerifyFailed, u"No corresponding internal signature"},
        {"no copies", nullptr, nullptr, kVerifyFailed, u"No signatures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null string gives a null blob pointer, meaning that copy is absent.
        auto blob = [](const char* s) {
            return s ? com::make<ZEM::OpaqueSigBlob>(s, std::strlen(s)) : com::Ptr<ZEM::OpaqueSigBlob>();
        };
        const CheckOutcome outcome = CheckCorrespondence(blob(c.internal).get(), blob(c.external).get());
        EXPECT_EQ(outcome.state, c.state);
        // Only the start of text1 is compared, so an empty expected text accepts any text1; text2
        // must be empty in every case.
        EXPECT_EQ(outcome.text1.view().substr(0, c.text.size()), c.text) << sys::utf16_to_utf8(outcome.text1.view());
        EXPECT_TRUE(outcome.text2.empty());
    }
}

// The same stores as the signing tests, plus the signing key saved by the fixture, so that each
// test can sign a document before checking it.
class VerifyTest : public fixtures::UserStores {
protected:
    void SetUp() override {
        UserStores::SetUp();
        install_hierarchy();
        install(u"My", {pki().valid});
        fixtures::save_signing_key();
    }
};

// A single-byte range, one a byte longer than a hash piece and one a byte
// longer than a multiple of 4096: every byte of each is signed, none beside.
const RangeList kEdgeRanges = {{3, 3},
                               {10, 10 + 4096},
                               {9000, 9000 + static_cast<std::int64_t>(kHashPiece)},
                               {25000, 29999}};

TEST_F(VerifyTest, VerifiesTheRangesAndTheHeaderAndNothingElse) {
    const SignedDocument signedDoc = fixtures::sign_document(pattern(30000), kEdgeRanges);
    ASSERT_FALSE(signedDoc.hex.empty());
    const struct {
        const char* what;
        std::int64_t flipped;          // a byte of the file changed; -1: none
        std::u16string_view from, to;  // a change of the stored text; empty: none
        int state;
    } cases[] = {
        {"as signed", -1, u"", u"", kVerifyPassed},
        {"the single-byte range", 3, u"", u"", kVerifyInvalid},
        {"the byte before it", 2, u"", u"", kVerifyPassed},
        {"the byte after it", 4, u"", u"", kVerifyPassed},
        {"the last byte of 4097", 10 + 4096, u"", u"", kVerifyInvalid},
        {"the last byte of a piece and one", 9000 + static_cast<std::int64_t>(kHashPiece), u"", u"", kVerifyInvalid},
        {"a byte between ranges", 20000, u"", u"", kVerifyPassed},
        {"the Purpose of the header", -1, u"Purpose= Approval", u"Purpose= Approvad", kVerifyInvalid},
        {"a byte of the signature", -1, u"Signature begins next line:\n", u"Signature begins next line:\nff ",
         kVerifyInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = signedDoc.file;
        // XOR with 0x20 always changes the byte. Only bytes inside a range turn the result
        // invalid: bytes 2 and 4 sit beside {3, 3}, and 20000 is in no range. Since ranges are
        // inclusive, 10+4096 is the last byte of a 4097-byte range.
        if (c.flipped >= 0) file[static_cast<std::size_t>(c.flipped)] ^= 0x20;
        // The text edits change a header field or put an extra ff byte at the start of the
        // signature hex; hr stays S_OK even when the state is invalid.
        const std::u16string text = c.from.empty() ? signedDoc.text() : replaced(signedDoc.text(), c.from, c.to);
        const Verified v = verify(text, file, signedDoc.ranges);
        EXPECT_EQ(v.hr, S_OK);
        EXPECT_EQ(v.result.state, c.state);
        EXPECT_EQ(v.result.name.view(), u"Ann Example");
        EXPECT_EQ(v.result.login.view(), u"LAB\\ann");
        EXPECT_EQ(v.result.type.view(), kFormatTag);
        // The header fields are still reported for invalid signatures. An unread field shows as
        // "?" (see TextsWithoutASignatureAndMissingArguments), so here the time stamp was read.
        EXPECT_NE(v.result.timeStamp.view(), u"?");
    }
}

TEST_F(VerifyTest, TheOlderFormatVerifiesAlike) {
    for (std::u16string_view tag : {kFormatTag, kFormatTagV10}) {
        SCOPED_TRACE(sys::utf16_to_utf8(tag));
        const SignedDocument signedDoc = fixtures::sign_document(pattern(5000), {{0, 4999}}, u"LAB\\ann",
                                                                 [&](std::u16string& header) {
                                                                     // The hook rewrites the Type before signing, since
                                                                     // the rewritten header still verifies, so the v1.0
                                                                     // tag is covered by the signature just as v1.1 is.
                                                                     header = replaced(header, kFormatTag, tag);
                                                                 });
        Verified v = verify(signedDoc.text(), signedDoc.file, signedDoc.ranges);
        EXPECT_EQ(v.hr, S_OK);
        EXPECT_EQ(v.result.state, kVerifyPassed);
        EXPECT_EQ(v.result.type.view(), tag);
        std::string changed = signedDoc.file;
        // Byte 100 lies inside {0, 4999}, so flipping one bit makes either format invalid.
        changed[100] ^= 1;
        EXPECT_EQ(verify(signedDoc.text(), changed, signedDoc.ranges).result.state, kVerifyInvalid);
    }
}

// The host's signature row says why it failed, as zrv-verify does, and a
// signature that verifies still needs its signer's chain.
TEST_F(VerifyTest, TheSignatureCheckSaysWhyItFailed) {
    const SignedDocument signedDoc = fixtures::sign_document(pattern(5000), {{0, 4999}});
    std::string changed = signedDoc.file;
    changed[100] ^= 1;
    // CheckCryptographic reports through the state and text of a CheckOutcome rather than through
    // an HRESULT.
    const auto check = [&](const std::string& file) {
        return CheckCryptographic(text_blob(signedDoc.text()).get(), com::make<Ranges>(file, signedDoc.ranges).get(),
                                  nullptr);
    };
    CheckOutcome o = check(changed);
    EXPECT_EQ(o.state, kVerifyFailed);
    EXPECT_EQ(o.text1.view(),
              u"the signature does not verify: the signed ranges, the header or the signature hex were changed");
    // The fixture's hierarchy is installed: the untouched document passes with its chain.
    o = check(signedDoc.file);
    EXPECT_EQ(o.state, kVerifyPassed) << sys::utf16_to_utf8(o.text1.view());
}

TEST_F(VerifyTest, FailuresThrowTheirText) {
    const SignedDocument signedDoc = fixtures::sign_document(pattern(5000), {{0, 4999}});
    // Another certificate of the same user, with the same key.
    const fixtures::Ctx other(pki().expired);
    DWORD size = 0;
    // The usual two-call sizing: first with a null buffer to learn the size, then to fill the
    // buffer.
    ASSERT_TRUE(wincrypt::CertSerializeCertificateStoreElement(other.get(), 0, nullptr, &size));
    Bytes element(size);
    ASSERT_TRUE(wincrypt::CertSerializeCertificateStoreElement(other.get(), 0, element.data(), &size));
    AttributeContainer header;
    // The fields before the marker are parsed, so that with() can change one of them and rebuild
    // the header, marker included, ahead of the original signature hex.
    header.Parse(std::u16string_view(signedDoc.header).substr(0, signedDoc.header.find(kSignatureMarker)));
    auto with = [&](std::u16string_view key, std::u16string_view value) {
        AttributeContainer h = header;
        h.Set(key, value);
        return header_text(h) + signedDoc.hex;
    };
    const struct {
        const char* what;
        std::u16string text;
        RangeList ranges;
        std::u16string_view message;
    } cases[] = {
        {"the certificate swapped", with(keys::kCertificate, BytesToHex(element)), signedDoc.ranges,
         u"Type C tamper detected."},
        {"no certificate", with(keys::kCertificate, u"zz"), signedDoc.ranges,
         u"Failed to extract certificate against which to check the signature"},
        {"a certificate cut short", with(keys::kCertificate, BytesToHex(element.data(), element.size() / 2)),
         signedDoc.ranges, u"Failed to extract certificate against which to check the signature"},
        {"another format", with(keys::kType, u"ZRV/X509-MSC v2.0 A"), signedDoc.ranges,
         u"Incompatible signature format"},
        {"a range past the end", signedDoc.text(), {{0, 4999}, {6000000, 6000010}}, u"Error reading file"},
        {"a range running over the end", signedDoc.text(), {{4000, 6000000}}, u"Error reading file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            verify(c.text, signedDoc.file, c.ranges);
            // Reached only if verify returned instead of throwing.
            ADD_FAILURE() << "no exception";
        } catch (const ZEM::XZEM& e) {
            EXPECT_EQ(e.description().view(), c.message);
            EXPECT_EQ(e.code(), ZEM::ZEM_E_GENERAL);
        }
    }
}

TEST_F(VerifyTest, CancellingEndsWithStateZero) {
    // One range of 200000 bytes, so the hash reads several pieces and the callback is asked
    // several times.
    const SignedDocument signedDoc = fixtures::sign_document(pattern(200000), {{0, 199999}});
    auto cancel = com::make<CancelAt>(3);
    const Verified v = verify(signedDoc.text(), signedDoc.file, signedDoc.ranges, cancel.get());
    // Cancelling returns S_FALSE with the state left invalid.
    EXPECT_EQ(v.hr, S_FALSE);
    EXPECT_EQ(v.result.state, kVerifyInvalid);
    // Asked before every piece, and nothing more read once it said so.
    EXPECT_EQ(cancel->asked, 3);
    auto never = com::make<CancelAt>(0);
    EXPECT_EQ(verify(signedDoc.text(), signedDoc.file, signedDoc.ranges, never.get()).result.state, kVerifyPassed);
    // Without cancelling, the callback is asked once per piece: 200000 divided by kHashPiece,
    // rounded up.
    EXPECT_EQ(never->asked, static_cast<int>((200000 + kHashPiece - 1) / kHashPiece));
}

TEST_F(VerifyTest, TextsWithoutASignatureAndMissingArguments) {
    CryptoCheckResult result;
    auto ranges = com::make<Ranges>("data", RangeList{{0, 3}});
    // No line feed before the marker: not a signature text.
    const std::u16string noMarker = u"Type= ZRV/X509-MSC v1.1 A" + std::u16string(kSignatureMarker) + u"\n00 ";
    EXPECT_EQ(VerifySignatureText(text_blob(noMarker).get(), ranges.get(), nullptr, &result), S_FALSE);
    // A text that is no signature gives S_FALSE, an invalid state and "?" as the name.
    EXPECT_EQ(result.state, kVerifyInvalid);
    EXPECT_EQ(result.name.view(), u"?");
    const com::Ptr<IOpaqueSigBlob> text = text_blob(minimal_header(kFormatTag));
    auto odd = com::make<ZEM::OpaqueSigBlob>("abc", 3);
    // A Ranges source whose descriptor has its stream cleared after construction, giving a
    // descriptor with no stream.
    auto streamless = com::make<Ranges>("", RangeList{});
    FileRangeDescriptor* d = nullptr;
    streamless->GetRanges(&d);
    d->stream = nullptr;
    // Each missing or unusable argument returns E_FAIL without throwing: null text, unreadable
    // text, null ranges, a descriptor with no stream, and a null result.
    EXPECT_EQ(VerifySignatureText(nullptr, ranges.get(), nullptr, &result), E_FAIL);
    EXPECT_EQ(VerifySignatureText(odd.get(), ranges.get(), nullptr, &result), E_FAIL);
    EXPECT_EQ(VerifySignatureText(text.get(), nullptr, nullptr, &result), E_FAIL);
    EXPECT_EQ(VerifySignatureText(text.get(), streamless.get(), nullptr, &result), E_FAIL);
    EXPECT_EQ(VerifySignatureText(text.get(), ranges.get(), nullptr, nullptr), E_FAIL);
    // As a worker reports them: not verified.
    const CheckOutcome noMarkerOutcome = CheckCryptographic(text_blob(noMarker).get(), ranges.get(), nullptr);
    EXPECT_EQ(noMarkerOutcome.state, kVerifyFailed);
    EXPECT_EQ(noMarkerOutcome.text1.view(), u"the signature text has no marker line");
}

TEST_F(VerifyTest, DisplayFields) {
    const SignedDocument signedDoc = fixtures::sign_document(pattern(100), {{0, 99}});
    // The header fields are read without verifying anything; commonName differs from Name, because
    // it comes from the KeyID's description of the certificate.
    std::optional<DisplayFields> shown = ReadDisplayFields(text_blob(signedDoc.text()).get());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name.view(), u"Ann Example");
    EXPECT_EQ(shown->login.view(), u"LAB\\ann");
    EXPECT_EQ(shown->commonName.view(), u"Alice Example");
    EXPECT_EQ(shown->purpose.view(), u"Approval");
    EXPECT_FALSE(shown->timeStamp.empty());
    // A KeyID that is no description names no one; the other fields stay.
    shown = ReadDisplayFields(text_blob(minimal_header(u"any format")).get());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->name.view(), u"Ann Example");
    EXPECT_TRUE(shown->commonName.empty());
    // Without a marker line, or without a blob, there are no fields at all.
    EXPECT_FALSE(ReadDisplayFields(text_blob(u"no marker").get()));
    EXPECT_FALSE(ReadDisplayFields(nullptr));
}

// Runs against a real authorization server started by the base fixture; agent_ is built for its
// address in SetUp and released in TearDown before the server is stopped.
class ServerCheckTest : public fixtures::RealServer {
protected:
    // Checks a signature by the given login carrying the given cookie; the file name and the
    // "0123" argument are the same in every case.
    CheckOutcome check(std::u16string_view login, std::u16string_view cookie = {}) {
        return CheckWithServer(*agent_, where(), ZEM::String(u"/renamed.sigcht"), ZEM::String(u"0123"),
                               text_blob(fixtures::signature_by(login, cookie)).get());
    }
    // The second outcome text names the server by host, port and resolved IP.
    std::u16string server_text() const {
        return u"ZRV Server is host '127.0.0.1', at port '" + sys::utf8_to_utf16(where().service) +
               u"', with resolved IP '127.0.0.1'.";
    }
    void SetUp() override {
        RealServer::SetUp();
        agent_ = com::make<AuthAgent>(where());
    }
    void TearDown() override {
        agent_.reset();
        RealServer::TearDown();
    }
    com::Ptr<AuthAgent> agent_;
};

TEST_F(ServerCheckTest, ConfirmedOrRefusedWithTheServersWords) {
    const std::u16string me = sys::utf8_to_utf16(fixtures::account());
    // Nobody granted a signature yet.
    CheckOutcome outcome = check(me);
    // With no grant made yet, the check fails, and text2 still names the server.
    EXPECT_EQ(outcome.state, kVerifyFailed);
    EXPECT_EQ(outcome.text1.view().rfind(u"no matching grant", 0), 0u) << sys::utf16_to_utf8(outcome.text1.view());
    EXPECT_EQ(outcome.text2.view(), server_text());

    // Returns the cookie of a new grant made on the server for this account's certificate.
    const std::u16string cookie = fixtures::grant_signature(where());
    outcome = check(me, cookie);
    EXPECT_EQ(outcome.state, kVerifyPassed) << sys::utf16_to_utf8(outcome.text1.view());
    EXPECT_EQ(outcome.text1.view().rfind(u"signature authorized by grant " + cookie + u" of ", 0), 0u)
        << "the signature's own grant, named by its cookie";
    EXPECT_EQ(outcome.text2.view(), server_text());
    // The grant was this account's, not another's.
    EXPECT_EQ(check(u"LAB\\mallory", cookie).state, kVerifyFailed);
    // A signature must name the grant that authorized it.
    struct Case {
        std::u16string cookie, text;
    };
    // A real grant, but one made for the untrusted certificate, so its cookie does not match this
    // signature's certificate.
    const std::u16string otherKey = fixtures::grant_signature(where(), pki().untrusted);
    const Case cases[] = {
        {u"", u"the signature names no grant (it has no AuthCookie)"},
        {otherKey, u"grant " + otherKey + u" was made for another certificate ("},
        {std::u16string(32, u'0'), u"no grant with the cookie " + std::u16string(32, u'0')},
        // A value from the file never goes into a line as it is.
        {otherKey + u"] [x", u"\"" + otherKey + u"] [x\" is not a grant's cookie"},
    };
    for (const Case& c : cases) {
        outcome = check(me, c.cookie);
        EXPECT_EQ(outcome.state, kVerifyFailed);
        // Only the start of text1 is compared, since the server's words may go on after it.
        EXPECT_EQ(outcome.text1.view().substr(0, c.text.size()), c.text) << sys::utf16_to_utf8(outcome.text1.view());
    }

    // Revoked before the signature's time.
    const Bytes sha1 = fixtures::digest(pki().valid, EVP_sha1());
    std::string fingerprint;
    // The revoke-cert command takes the certificate's SHA-1 as lower-case hex, two digits per
    // byte, high nibble first.
    for (std::uint8_t b : sha1) fingerprint += "0123456789abcdef"[b >> 4], fingerprint += "0123456789abcdef"[b & 15];
    server_->must({"revoke-cert", fingerprint});
    // Without a cookie this would otherwise give the no-grant text; after the revocation, the
    // outcome reports the revocation instead.
    outcome = check(me);
    EXPECT_EQ(outcome.state, kVerifyFailed);
    EXPECT_EQ(outcome.text1.view().rfind(u"certificate revoked at ", 0), 0u)
        << sys::utf16_to_utf8(outcome.text1.view());

    const CheckOutcome unreadable = CheckWithServer(*agent_, where(), ZEM::String(u"/renamed.sigcht"),
                                                    ZEM::String(u"0123"), text_blob(u"no marker").get());
    // An unreadable text is reported as an invalid state with "Unknown format", not as a failed
    // check.
    EXPECT_EQ(unreadable.state, kVerifyInvalid);
    EXPECT_EQ(unreadable.text1.view(), u"Unknown format");
}

}  // namespace
}  // namespace Sigilant
