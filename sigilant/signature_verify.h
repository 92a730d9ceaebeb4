// SignatureVerify: the verification provider the ZRV client finds in the
// host's verification-provider category ("ZRV Sigilant Verify Object"). It
// recognises this extension's signature texts, makes verification queues
// (verification_queue.h) and takes every check the client offers.
//
// Below it, the checks the queue's workers run, each testable on its own:
//   VerifySignatureText  the cryptographic check of one signature text
//                        against the document's byte ranges;
//   CheckCorrespondence  the document's internal copy against the
//                        container's external copy;
//   CheckWithServer      the authorization server confirms the signature;
//   ReadDisplayFields    who signed, why and when, for the client's list.
//
// A signature text comes from a file and may come from an attacker: reading
// one costs time and memory in proportion to its length, never more.
// Failures beyond the result codes are ZEM::XZEM with the code 0xA0048210,
// except the key import's, which carries the services' own code. The
// provider keeps no state; the checks share nothing, so each may run on any
// thread.
#pragma once

#include <optional>
#include <string>

#include "framework/hxf.h"
#include "framework/network.h"
#include "framework/zem_string.h"
#include "interfaces/signature.h"
#include "platform/crypto/store.h"

namespace Sigilant {

class AuthAgent;
struct ChainEnd;

inline constexpr GUID kSignatureVerifyClassGuid = make_guid("5C81D3E7-2A46-4B9F-8E15-7D3A9C6B2F04");
inline constexpr std::u16string_view kSignatureVerifyObjectName = u"ZRV Sigilant Verify Object";

class SignatureVerify final : public com::Object<IHXFClassObject, ISignatureVerify> {
public:
    // IHXFClassObject
    HRESULT GetType(DWORD* type) override;
    HRESULT GetClassId(const GUID** id) override;
    HRESULT GetName(BSTR* name) override;
    HRESULT IsSameClass(const GUID* id) override;

    // ISignatureVerify. The queue's server checks talk to the server of the
    // host folder's ZRVServer.ini.
    HRESULT IsOurFormat(int count, const void* bytes) override;
    HRESULT CreateVerificationQueue(IVerificationQueue** queue) override;
    HRESULT CreateSigBlob(IOpaqueSigBlob** blob) override;
    // Each S_OK: this extension takes every check of the kind offered.
    HRESULT AcceptsVerification(IOpaqueSigBlob* external) override;
    HRESULT AcceptsServerCheckExternal(IOpaqueSigBlob* external) override;
    HRESULT AcceptsServerCheckInternal(IOpaqueSigBlob* internal) override;
    HRESULT AcceptsCorrespondenceCheck(IOpaqueSigBlob* internal, IOpaqueSigBlob* external) override;
};

// What a check reports for a queued item: its state (VerificationState) and
// two texts.
struct CheckOutcome {
    int state = kVerifyInvalid;
    ZEM::String text1, text2;
};

// The cryptographic check's record: state 1 while it runs, 0 when the
// signature was not confirmed or the check was cancelled, 2 when it
// verified; the header's values, "?" until read.
inline constexpr int kCryptoCheckRunning = 1;
struct CryptoCheckResult {
    int state = kCryptoCheckRunning;
    ZEM::String name, login, type, timeStamp, purpose;
};

// The cryptographic check: hashes the ranges, then the header with its
// marker line, and verifies the signature with the public key of the
// certificate the header carries, which must be the one its KeyID names.
// The certificate's trust and validity are not judged here.
//   S_OK     the check ran; result->state is 2 when the signature verified
//   S_FALSE  no marker line, or cancelled (`cancelled` answered S_OK before
//            a piece of the ranges): state 0
//   E_FAIL   no text, record, range descriptor or stream
// Throws XZEM: "Failed to extract certificate against which to check the
// signature", "Certificate ID failed.", "Type C tamper detected.", "Error
// reading file", "Incompatible signature format", "The signature header
// cannot be read" (a header that breaks the container's rules), and the key
// import's failure with the services' code.
HRESULT VerifySignatureText(IOpaqueSigBlob* signature, IFileRange* ranges, IIsCancelledCallback* cancelled,
                            CryptoCheckResult* result);

// The signer's certificate as the header carries it, checked at the
// signature's time stamp (now when it does not read) with
// CheckSignerCertificate (certificate_check.h): against the user's CA and
// Root stores, or against `roots` when given. False with the certificate
// check's text (or why there is no certificate to check).
bool CheckSignerChain(IOpaqueSigBlob* signature, wincrypt::HCERTSTORE roots, ZEM::String& message,
                      ChainEnd* end = nullptr);

// VerifySignatureText with the reason a person reads: 2 when the signature
// verified, else 3 with text 1 saying what did not ("the signature does not
// verify: ...", no marker line, nothing to read). Throws what
// VerifySignatureText throws (its texts say what failed).
CheckOutcome CheckSignatureText(IOpaqueSigBlob* signature, IFileRange* ranges, IIsCancelledCallback* cancelled);

// The host's signature check as a worker reports it: 2 only when
// CheckSignatureText passed and the signer's chain holds at its time
// (CheckSignerChain, the user's stores), else 3 with the reason of the one
// that failed. Throws what VerifySignatureText throws.
CheckOutcome CheckCryptographic(IOpaqueSigBlob* signature, IFileRange* ranges, IIsCancelledCallback* cancelled);

// Passed when the external copy begins with the whole internal one (an empty
// internal copy included); a missing copy fails with its text.
CheckOutcome CheckCorrespondence(IOpaqueSigBlob* internal, IOpaqueSigBlob* external);

// Asks the server through `agent` (talking to `where`) to confirm the
// signature, with the document's file name and hash in place of the
// header's. 2 confirmed, 3 refused or failed (text 1 the server's
// explanation or the agent's error); text 2 names the server:
//   ZRV Server is host 'H', at port 'P', with resolved IP 'A'.
// A text without a readable header: state 0, "Unknown format". Nothing
// throws but std::bad_alloc.
CheckOutcome CheckWithServer(AuthAgent& agent, const Network::ServerLocation& where, const ZEM::String& file,
                             const ZEM::String& hash, IOpaqueSigBlob* signature);

// Name, Login, the CommonName of the certificate the KeyID names (empty
// when the KeyID is no certificate description), Purpose and TimeStamp.
struct DisplayFields {
    ZEM::String name, login, commonName, purpose, timeStamp;
};
// Nothing when the blob holds no signature text with a readable header.
std::optional<DisplayFields> ReadDisplayFields(IOpaqueSigBlob* signature);

}  // namespace Sigilant
