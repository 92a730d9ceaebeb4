// The verification provider's class object, then the checks: the signature
// text split at its marker line, the cryptographic check with the handles it
// owns, correspondence, server, display fields.
#include "sigilant/signature_verify.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/datetime.h"
#include "framework/exceptions.h"
#include "framework/sigblob.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/serialize.h"
#include "platform/crypto/store.h"
#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"
#include "platform/sys/file.h"
#include "sigilant/attribute_container.h"
#include "sigilant/auth_agent.h"
#include "sigilant/certificate_check.h"
#include "sigilant/certificate_description.h"
#include "sigilant/hashes.h"
#include "sigilant/hex_text.h"
#include "sigilant/range_hasher.h"
#include "sigilant/signature_texts.h"
#include "sigilant/verification_queue.h"

namespace Sigilant {
namespace {

using namespace wincrypt;

const Hxf::HostIdOf kSignatureVerifyId(kSignatureVerifyClassGuid);

// Every failure raised this way carries the general ZEM code and a fixed English text.
// CheckSignerChain catches it and hands the text on.
[[noreturn]] void fail(const char16_t* text) { throw ZEM::XZEM(ZEM::String(text), ZEM::ZEM_E_GENERAL); }

// A signature text cut at its marker line.
struct SplitText {
    std::u16string_view header;        // up to and including the line feed before the marker
    std::u16string_view signedText;    // the header and the marker line with its line feed
    std::u16string_view signatureHex;  // the rest
};

std::optional<SplitText> split(std::u16string_view text) {
    const std::u16string marker = u"\n" + std::u16string(kSignatureMarker) + u"\n";
    const std::size_t at = text.find(marker);
    if (at == std::u16string_view::npos) return std::nullopt;
    // With at = 40 and the 29-unit marker, header is units 0..40, signedText is units 0..68 and
    // signatureHex runs from unit 69. signedText is what gets hashed after the ranges.
    return SplitText{text.substr(0, at + 1), text.substr(0, at + marker.size()), text.substr(at + marker.size())};
}

// The header's fields; nothing when they break the container's rules.
std::optional<AttributeContainer> parse_header(std::u16string_view header) {
    AttributeContainer fields;
    try {
        // A broken header is reported only by AttributeException. Other exceptions pass through.
        fields.Parse(header);
    } catch (const AttributeException&) {
        return std::nullopt;
    }
    return fields;
}

// The handles of one cryptographic check, released on every way out.
struct Context {
    HCRYPTPROV prov = 0;
    ~Context() {
        if (prov) CryptReleaseContext(prov, 0);
    }
};
// Each wrapper frees its handle only when it is non-zero, so a failed open frees nothing, and a
// handle taken out and zeroed is not freed twice.
struct Store {
    HCERTSTORE store = 0;
    ~Store() {
        if (store) CertCloseStore(store, 0);
    }
};
struct Certificate {
    PCCERT_CONTEXT context = nullptr;
    ~Certificate() {
        if (context) CertFreeCertificateContext(context);
    }
};
struct Key {
    HCRYPTKEY key = 0;
    ~Key() {
        if (key) CryptDestroyKey(key);
    }
};

// The one certificate of a serialized store element, or XZEM.
PCCERT_CONTEXT certificate_of(const std::vector<std::uint8_t>& element) {
    Store s;
    // A fresh in-memory store holds only what is added below, so the enumeration sees the
    // element's certificates alone.
    s.store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                            CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (s.store == 0) fail(u"Failed to extract certificate against which to check the signature");
    // With only the certificate-context flag, an element that is not a certificate is not added.
    const BOOL added = CertAddSerializedElementToStore(s.store, element.data(), static_cast<DWORD>(element.size()),
                                                       CERT_STORE_ADD_NEW, 0, CERT_STORE_CERTIFICATE_CONTEXT_FLAG,
                                                       nullptr, nullptr);
    Certificate found;
    int count = 0;
    // Counts every certificate and keeps a duplicate of the first. The duplicate holds its own
    // reference, so it outlives the store closing when s leaves scope.
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(s.store, c)) != nullptr;) {
        if (++count == 1) found.context = CertDuplicateCertificateContext(c);
    }
    // The element must have been added and must yield exactly one certificate. Zero or two both
    // fail.
    if (!added || count != 1 || !found.context)
        fail(u"Failed to extract certificate against which to check the signature");
    // Ownership passes to the caller, who must free the context. The exchange clears found so its
    // destructor leaves it alone.
    return std::exchange(found.context, nullptr);
}

void hash_both(MD5Hash& md5, SHA1Hash& sha1, const std::vector<std::uint8_t>& bytes) {
    // Both hashes take the bytes even when the first one fails, and only then is the failure
    // raised.
    const bool md5Took = md5.HashData(bytes.data(), bytes.size());
    const bool sha1Took = sha1.HashData(bytes.data(), bytes.size());
    if (!md5Took || !sha1Took) fail(u"Failed to create hash.");
}

// The header of the blob's signature text; nothing without a marker line
// or with a header that breaks the container's rules.
std::optional<AttributeContainer> header_of(IOpaqueSigBlob* signature) {
    // A null blob, a blob without text, no marker line or a broken header each give nothing,
    // passed along as empty optionals.
    std::optional<std::u16string> text = signature ? ZEM::blob_text(signature) : std::nullopt;
    std::optional<SplitText> parts = text ? split(*text) : std::nullopt;
    return parts ? parse_header(parts->header) : std::nullopt;
}

// Logins compare as the server compares them: without regard to ASCII case.
bool same_login(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Host and port arrive as UTF-8 from the location, and the peer address already as UTF-16.
ZEM::String server_text(const Network::ServerLocation& where, const std::u16string& peer) {
    return ZEM::String(u"ZRV Server is host '" + sys::utf8_to_utf16(where.host) + u"', at port '" +
                       sys::utf8_to_utf16(where.service) + u"', with resolved IP '" + peer + u"'.");
}

}  // namespace

HRESULT SignatureVerify::GetType(DWORD* type) {
    if (!type) return E_POINTER;
    *type = kSignatureVerifyId.get();
    return S_OK;
}

HRESULT SignatureVerify::GetClassId(const GUID** id) {
    // Reports the verification-provider category, not the class GUID. IsSameClass matches against
    // the same category.
    if (!id) return E_POINTER;
    *id = &guids::CATID_VerificationProvider;
    return S_OK;
}

HRESULT SignatureVerify::GetName(BSTR* name) {
    // A null out-pointer is answered with S_OK, and nothing is written.
    if (!name) return S_OK;
    // A string already there is freed before being replaced, so the caller must pass null or a
    // string it owns.
    if (*name) SysFreeString(*name);
    *name = SysAllocStringLen(kSignatureVerifyObjectName.data(),
                              static_cast<std::uint32_t>(kSignatureVerifyObjectName.size()));
    return S_OK;
}

HRESULT SignatureVerify::IsSameClass(const GUID* id) {
    // Compares the pointer first and then the value, so a copy of the category GUID also matches.
    // Null gives S_FALSE.
    return id && (id == &guids::CATID_VerificationProvider || *id == guids::CATID_VerificationProvider) ? S_OK
                                                                                                        : S_FALSE;
}

HRESULT SignatureVerify::IsOurFormat(int count, const void* bytes) {
    // Fewer than two bytes cannot hold one UTF-16 unit.
    if (count < 2 || !bytes) return S_FALSE;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // An odd trailing byte is dropped by the division: count 7 gives 3 units, from bytes 0..5.
    std::u16string text(static_cast<std::size_t>(count) / 2, u'\0');
    // Each unit is assembled little-endian, with the low byte first.
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    std::optional<SplitText> parts = split(text);
    if (!parts) return S_FALSE;
    std::optional<AttributeContainer> header = parse_header(parts->header);
    // Recognised only when the marker line is present, the header parses and its Type is one of
    // the two accepted tags.
    return header && is_accepted_format(header->Get(keys::kType).view()) ? S_OK : S_FALSE;
}

HRESULT SignatureVerify::CreateVerificationQueue(IVerificationQueue** queue) {
    if (!queue) return E_POINTER;
    *queue = MakeVerificationQueue(Network::server_location(Hxf::host_program_folder())).detach();
    return S_OK;
}

HRESULT SignatureVerify::CreateSigBlob(IOpaqueSigBlob** blob) {
    if (!blob) return E_POINTER;
    *blob = com::make<ZEM::OpaqueSigBlob>().detach();
    return S_OK;
}

HRESULT SignatureVerify::AcceptsVerification(IOpaqueSigBlob*) { return S_OK; }
HRESULT SignatureVerify::AcceptsServerCheckExternal(IOpaqueSigBlob*) { return S_OK; }
HRESULT SignatureVerify::AcceptsServerCheckInternal(IOpaqueSigBlob*) { return S_OK; }
HRESULT SignatureVerify::AcceptsCorrespondenceCheck(IOpaqueSigBlob*, IOpaqueSigBlob*) { return S_OK; }

HRESULT VerifySignatureText(IOpaqueSigBlob* signature, IFileRange* ranges, IIsCancelledCallback* cancelled,
                            CryptoCheckResult* result) {
    com::Ptr<IFileRange> source(ranges);
    FileRangeDescriptor* descriptor = nullptr;
    // A failing GetRanges leaves descriptor null, which the next check turns into E_FAIL.
    if (source && FAILED(source->GetRanges(&descriptor))) descriptor = nullptr;
    std::optional<std::u16string> text = signature ? ZEM::blob_text(signature) : std::nullopt;
    if (!text || !result || !descriptor || !descriptor->stream) return E_FAIL;
    const ZEM::String unknown(u"?");
    *result = CryptoCheckResult{kCryptoCheckRunning, unknown, unknown, unknown, unknown, unknown};

    std::optional<SplitText> parts = split(*text);
    if (!parts) {
        // A text without the marker line is a failed check, not an exception. Once the marker is
        // found, a broken header throws instead.
        result->state = kVerifyInvalid;
        return S_FALSE;
    }
    std::optional<AttributeContainer> header = parse_header(parts->header);
    if (!header) fail(u"The signature header cannot be read");
    result->name = header->Get(keys::kName);
    result->type = header->Get(keys::kType);
    result->login = header->Get(keys::kLogin);
    result->timeStamp = header->Get(keys::kTimeStamp);
    result->purpose = header->Get(keys::kPurpose);
    // The key comes from the Certificate field, the serialized store element, not from
    // CertificateEncodedX509.
    const std::vector<std::uint8_t> element = HexToBytes(header->Get(keys::kCertificate).view());
    const std::vector<std::uint8_t> signatureBytes = HexToBytes(parts->signatureHex);
    // Text after the signature that is not wholly hex fails the check rather than being skipped.
    if (!IsWholeHexText(parts->signatureHex)) fail(u"The signature is followed by text it does not cover");
    CertificateDescription named;
    named.FromText(header->Get(keys::kKeyID).view());  // a KeyID that is no description matches no certificate

    // The stand-in services take no provider name: a context without keys
    // is the strong provider's verification context.
    Context context;
    // A context with no private keys is enough to import a public key and to hash.
    if (!CryptAcquireContextW(&context.prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        fail(u"Failed to acquire a verification context");
    Certificate certificate{certificate_of(element)};
    CertificateDescription carried;
    if (!carried.FromCertificate(certificate.context)) fail(u"Certificate ID failed.");
    // The carried certificate must describe itself exactly as the KeyID text does. A mismatch
    // means the header and its certificate disagree.
    if (carried != named) fail(u"Type C tamper detected.");
    Key key;
    // The signature is checked against the public key of the carried certificate itself.
    if (!CryptImportPublicKeyInfo(context.prov, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                  &certificate.context->pCertInfo->SubjectPublicKeyInfo, &key.key))
        throw ZEM::XZEM(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(sys::GetLastError())));

    MD5Hash md5(context.prov);
    SHA1Hash sha1(context.prov);
    // Both digests take the ranges in the same pass. A null callback never cancels, and a cancel
    // makes HashRanges return false.
    const bool finished = HashRanges(*descriptor, md5, sha1,
                                     [cancelled] { return cancelled && cancelled->IsCancelled() == S_OK; });
    // Cancellation gives the same S_FALSE and invalid state as a missing marker, so
    // CheckSignatureText asks the callback again to tell them apart.
    if (!finished) {
        result->state = kVerifyInvalid;
        return S_FALSE;
    }
    // The signed text is hashed as UTF-16LE bytes with the marker line included, so changing any
    // header field changes both digests.
    hash_both(md5, sha1, ZEM::utf16le_bytes(parts->signedText));
    // The format tag is judged only after hashing, from the Type already copied into the record.
    if (!is_accepted_format(result->type.view())) fail(u"Incompatible signature format");

    // Copies of the finished MD5 and SHA-1 hashes are joined into one SSL3 hash, whose handle
    // CryptVerifySignatureW checks against the signature bytes and the imported key.
    MD5Hash md5Again(context.prov, md5);
    SHA1Hash sha1Again(context.prov, sha1);
    SSL3Hash ssl3(context.prov, md5Again, sha1Again);
    // A signature that does not verify still returns S_OK. The check ran, and only the state tells
    // the outcome.
    result->state = CryptVerifySignatureW(ssl3.Handle(), signatureBytes.data(),
                                          static_cast<DWORD>(signatureBytes.size()), key.key, nullptr, 0)
                        ? kVerifyPassed
                        : kVerifyInvalid;
    return S_OK;
}

bool CheckSignerChain(IOpaqueSigBlob* signature, HCERTSTORE roots, ZEM::String& message, ChainEnd* end) {
    // The message is cleared first, so after false it holds only what a step below wrote.
    message = ZEM::String();
    std::optional<AttributeContainer> header = header_of(signature);
    if (!header) {
        message = ZEM::String(u"The signature header cannot be read");
        return false;
    }
    Certificate certificate;
    // The extraction's XZEM is turned into the returned text instead of being thrown on.
    try {
        certificate.context = certificate_of(HexToBytes(header->Get(keys::kCertificate).view()));
    } catch (const ZEM::XZEM& e) {
        message = e.description();
        return false;
    }
    FILETIME at{};
    const FILETIME* when = nullptr;
    try {
        const std::time_t t =
            ZEM::DateTime::from_text(sys::utf16_to_utf8(header->Get(keys::kTimeStamp).view()).c_str()).to_time_t();
        at = sys::filetime_from_unix(t, 0);
        when = &at;
    } catch (const ZEM::XZEM&) {
        // No time to check at: the certificate must hold now.
    }
    return CheckSignerCertificate(certificate.context, when, roots, message, end);
}

CheckOutcome CheckSignatureText(IOpaqueSigBlob* signature, IFileRange* ranges, IIsCancelledCallback* cancelled) {
    // A missing blob fails without running the cryptographic check.
    if (!signature) return {kVerifyFailed, ZEM::String(u"no signature in the container for this place"), {}};
    CryptoCheckResult result;
    // Whatever VerifySignatureText throws passes through unchanged.
    const HRESULT hr = VerifySignatureText(signature, ranges, cancelled, &result);
    if (hr == E_FAIL)
        return {kVerifyFailed, ZEM::String(u"the signature text or its signed ranges cannot be read"), {}};
    if (hr == S_FALSE)
        return {kVerifyFailed,
                ZEM::String(cancelled && cancelled->IsCancelled() == S_OK ? u"the check was cancelled"
                                                                          : u"the signature text has no marker line"),
                {}};
    // Any state other than passed becomes failed, with one text covering every kind of change.
    if (result.state != kVerifyPassed)
        return {kVerifyFailed,
                ZEM::String(u"the signature does not verify: the signed ranges, the header or the signature hex "
                            u"were changed"),
                {}};
    return {kVerifyPassed, {}, {}};
}

CheckOutcome CheckCryptographic(IOpaqueSigBlob* signature, IFileRange* ranges, IIsCancelledCallback* cancelled) {
    const CheckOutcome text = CheckSignatureText(signature, ranges, cancelled);
    if (text.state != kVerifyPassed) return text;
    ZEM::String why;
    // The chain is judged only after the signature verifies, with zero roots so the user's own
    // stores are used.
    if (!CheckSignerChain(signature, 0, why, nullptr)) {
        // CheckSignerChain may fail without giving a text, so a general one is filled in.
        if (why.empty()) why = ZEM::String(u"The signer's certificate chain could not be built.");
        return {kVerifyFailed, why, {}};
    }
    return {kVerifyPassed, {}, {}};
}

CheckOutcome CheckCorrespondence(IOpaqueSigBlob* internal, IOpaqueSigBlob* external) {
    if (!internal && !external) return {kVerifyFailed, ZEM::String(u"No signatures"), {}};
    if (!external) return {kVerifyFailed, ZEM::String(u"No corresponding external signature"), {}};
    if (!internal) return {kVerifyFailed, ZEM::String(u"No corresponding internal signature"), {}};
    const std::vector<std::uint8_t> in = ZEM::blob_bytes(internal), ex = ZEM::blob_bytes(external);
    // A byte-wise prefix test. An internal copy of 10 bytes passes against 12 external bytes whose
    // first 10 match. Neither outcome carries a text.
    const bool begins = in.size() <= ex.size() && std::equal(in.begin(), in.end(), ex.begin());
    return {begins ? kVerifyPassed : kVerifyFailed, {}, {}};
}

CheckOutcome CheckWithServer(AuthAgent& agent, const Network::ServerLocation& where, const ZEM::String& file,
                             const ZEM::String& hash, IOpaqueSigBlob* signature) {
    std::optional<AttributeContainer> header = header_of(signature);
    // An unreadable header reports the invalid state, not failed.
    if (!header) return {kVerifyInvalid, ZEM::String(u"Unknown format"), {}};
    // Only what the verify request names goes to the server; File and Hash
    // are replaced by the document's.
    AttributeContainer asked;
    // Only these four header fields are sent. AuthCookie and the other fields stay local.
    for (std::u16string_view k : {keys::kName, keys::kTimeStamp, keys::kKeyID, keys::kLogin})
        asked.Set(k, header->Get(k).view());
    ZEM::String message;
    if (!agent.Verify(file, hash, asked, message))
        return {kVerifyFailed, message, server_text(where, agent.PeerAddress())};
    // The verify names a grant that fits the signer and the time; the
    // signature's own cookie names the one that authorized it, which must
    // be for this login and this certificate.
    const ZEM::String cookie = header->Get(keys::kAuthCookie);
    // A signature without AuthCookie fails even after the server has confirmed it, because no
    // grant can be matched.
    if (cookie.empty())
        return {kVerifyFailed, ZEM::String(u"the signature names no grant (it has no AuthCookie)"),
                server_text(where, agent.PeerAddress())};
    AuthGrant::Record grant;
    // The grant is looked up by the signature's own cookie. A failed lookup passes the agent's
    // message on.
    if (!agent.Grant(cookie, grant, message)) return {kVerifyFailed, message, server_text(where, agent.PeerAddress())};
    CertificateDescription key;
    key.FromText(header->Get(keys::kKeyID).view());
    const std::string login = sys::utf16_to_utf8(header->Get(keys::kLogin).view());
    // The fingerprint is derived from the KeyID description, not from the carried certificate.
    const std::string fingerprint = sys::utf16_to_utf8(KeyFingerprint(key));
    std::u16string why;
    // The tests run in order and only the first mismatch is reported: the cookie exactly, then the
    // login ignoring ASCII case, then the fingerprint exactly.
    if (grant.cookie != sys::utf16_to_utf8(cookie.view()))
        why = u"the server answered for grant " + sys::utf8_to_utf16(grant.cookie) + u", not for " +
              std::u16string(cookie.view());
    else if (!same_login(grant.login, login))
        why = u"grant " + std::u16string(cookie.view()) + u" was made for " + sys::utf8_to_utf16(grant.login) +
              u", not " + sys::utf8_to_utf16(login);
    else if (grant.fingerprint != fingerprint)
        why = u"grant " + std::u16string(cookie.view()) + u" was made for another certificate (" +
              sys::utf8_to_utf16(grant.fingerprint) + u")";
    if (!why.empty()) return {kVerifyFailed, ZEM::String(why), server_text(where, agent.PeerAddress())};
    // A pass names the grant and when it was made, as in "signature authorized by grant G of T".
    return {kVerifyPassed,
            ZEM::String(u"signature authorized by grant " + std::u16string(cookie.view()) + u" of " +
                        sys::utf8_to_utf16(grant.grantedAt)),
            server_text(where, agent.PeerAddress())};
}

std::optional<DisplayFields> ReadDisplayFields(IOpaqueSigBlob* signature) {
    std::optional<AttributeContainer> header = header_of(signature);
    if (!header) return std::nullopt;
    CertificateDescription key;
    key.FromText(header->Get(keys::kKeyID).view());  // refused: every value empty
    // The common name comes from parsing KeyID alone. The carried certificate is not opened for
    // display.
    return DisplayFields{header->Get(keys::kName), header->Get(keys::kLogin), ZEM::String(key.CommonName),
                         header->Get(keys::kPurpose), header->Get(keys::kTimeStamp)};
}

}  // namespace Sigilant
