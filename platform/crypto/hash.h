// CryptoAPI's hash objects and RSA signatures as the suite's signing and
// verification use them: provider contexts, MD5, SHA-1 and the SSL3 SHA-MD5
// hash, CryptSignHashW and CryptVerifySignatureW, on OpenSSL 3 (MD5 itself
// is computed by md5.h, faster).
//
// Every call returns a BOOL; on FALSE sys::GetLastError holds the reason, a
// CryptoAPI NTE_* value or a Win32 error number, as Windows reports them:
//   ERROR_INVALID_HANDLE     a null, destroyed or unknown handle
//   ERROR_INVALID_PARAMETER  a null pointer where a result must go
//   ERROR_MORE_DATA          a buffer too small; the length says what is needed
//   NTE_BAD_ALGID            an algorithm this provider lacks, or data hashed
//                            into an SSL3 SHA-MD5 hash (it only takes a value)
//   NTE_BAD_FLAGS            a flag the call does not know
//   NTE_BAD_TYPE             an unknown parameter number
//   NTE_BAD_HASH_STATE       data hashed after the value was read or set, or
//                            an SSL3 SHA-MD5 value read before it was set
//   NTE_NO_KEY               signing with a context that holds no private key
//                            of the asked specification
//   (the unlock's error)     a deferred key that did not open (keystore.h:
//                            ERROR_CANCELLED, ERROR_INVALID_PASSWORD, ...)
//   NTE_BAD_KEY              a key handle that holds no usable key
//   NTE_BAD_SIGNATURE        a signature that does not verify
//   NTE_FAIL                 OpenSSL refused an operation
// Nothing throws but std::bad_alloc.
//
// Signatures are RSA PKCS #1 v1.5, in CryptoAPI's byte order: least
// significant byte first, the reverse of OpenSSL's (and PKCS #1's) big-endian
// octet string. With CRYPT_NOHASHOID, or always for CALG_SSL3_SHAMD5, the bare
// hash value is signed (no DigestInfo), as SSL 3 client authentication does.
//
// Handles may be used from any thread, one hash handle by one thread at a
// time. A hash keeps its provider's key alive, so releasing the context while
// a hash is still open is safe.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/com/hresult.h"
#include "platform/crypto/key.h"

namespace wincrypt {

using BYTE = std::uint8_t;
using ALG_ID = unsigned int;
using HCRYPTPROV = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;

constexpr ALG_ID CALG_MD5 = 0x00008003;
constexpr ALG_ID CALG_SHA1 = 0x00008004;
constexpr ALG_ID CALG_SSL3_SHAMD5 = 0x00008008;

// Hash parameters.
constexpr DWORD HP_ALGID = 0x0001;
constexpr DWORD HP_HASHVAL = 0x0002;
constexpr DWORD HP_HASHSIZE = 0x0004;

// Key specifications of a key container.
constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;

constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
// CryptHashData: Microsoft's providers ignore it, and so does this one.
constexpr DWORD CRYPT_USERDATA = 1;
// CryptSignHashW / CryptVerifySignatureW: sign the bare value, no DigestInfo.
constexpr DWORD CRYPT_NOHASHOID = 0x00000001;

constexpr HRESULT NTE_BAD_UID = hr_from(0x80090001);
constexpr HRESULT NTE_BAD_HASH = hr_from(0x80090002);
constexpr HRESULT NTE_BAD_KEY = hr_from(0x80090003);
constexpr HRESULT NTE_BAD_LEN = hr_from(0x80090004);
constexpr HRESULT NTE_BAD_DATA = hr_from(0x80090005);
constexpr HRESULT NTE_BAD_SIGNATURE = hr_from(0x80090006);
constexpr HRESULT NTE_BAD_ALGID = hr_from(0x80090008);
constexpr HRESULT NTE_BAD_FLAGS = hr_from(0x80090009);
constexpr HRESULT NTE_BAD_TYPE = hr_from(0x8009000A);
constexpr HRESULT NTE_BAD_HASH_STATE = hr_from(0x8009000C);
constexpr HRESULT NTE_NO_KEY = hr_from(0x8009000D);
constexpr HRESULT NTE_FAIL = hr_from(0x80090020);

// A context without keys, for hashing and verifying: only PROV_RSA_FULL with
// CRYPT_VERIFYCONTEXT, no container or provider name (else NTE_BAD_FLAGS or
// NTE_BAD_TYPE).
BOOL CryptAcquireContextW(HCRYPTPROV* prov, const char16_t* container, const char16_t* provider, DWORD provType,
                          DWORD flags);
// A context whose container holds `key` under the given key specification,
// as CryptAcquireCertificatePrivateKey gives one for a certificate. Fails
// with NTE_BAD_KEY for an empty key, NTE_BAD_FLAGS for another specification.
BOOL acquire_key_context(const RsaKey& key, DWORD keySpec, HCRYPTPROV* prov);
// Opens a context's private key when it is first used to sign: on the signing
// thread, where it may show the provider's password prompt. Returns TRUE with
// the key, or FALSE with the last error set; a key that opened stays with the
// context.
using KeyUnlock = std::function<BOOL(RsaKey& key)>;
// A context whose private key is opened by `unlock` at the first
// CryptSignHashW that makes a signature (a length query does not open it:
// `publicKey` gives the length). NTE_BAD_KEY for an empty public key or no
// unlock function.
BOOL acquire_deferred_key_context(const RsaKey& publicKey, KeyUnlock unlock, DWORD keySpec, HCRYPTPROV* prov);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);

// A key handle for verifying: the public half of `key` (a private key is
// accepted; only its public half is used). NTE_BAD_KEY for an empty key.
BOOL import_public_key(HCRYPTPROV prov, const RsaKey& key, HCRYPTKEY* out);
BOOL CryptDestroyKey(HCRYPTKEY key);

// hashKey must be 0 (no keyed hashes) and flags 0.
BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID alg, HCRYPTKEY hashKey, DWORD flags, HCRYPTHASH* out);
BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);
// HP_HASHVAL finishes the hash: no more data may be added. A null data asks
// for the length only.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags);
// HP_HASHVAL: the hash's value becomes the hash-size bytes at data (36 for
// CALG_SSL3_SHAMD5: the MD5 value then the SHA-1 value); no more data may be
// added afterwards.
BOOL CryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD flags);
BOOL CryptDestroyHash(HCRYPTHASH hash);

// Signs the hash's value with the context's key of keySpec. A null signature
// asks for the length only (the modulus length). description is ignored, as
// Windows has done since it was deprecated.
BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, const char16_t* description, DWORD flags, BYTE* signature,
                    DWORD* length);
BOOL CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD length, HCRYPTKEY pubKey,
                           const char16_t* description, DWORD flags);

}  // namespace wincrypt
