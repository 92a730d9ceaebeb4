// Feeds arbitrary bytes to the certificate readers of the cryptography
// stand-in. An input's first byte, modulo 2, chooses the reader:
//   0  a PKCS #7 bundle opened as a store
//   1  a serialized store element added to a memory store
// What is read must come back the same: a bundle's store saved and opened
// again holds the same certificates in the same order; an element adds one
// certificate, whose own element holds the same certificate bytes. Built as a
// libFuzzer target with clang (-DZRV_LIBFUZZER), and otherwise as a test that
// mutates the corpus files it is given (tests/fuzz/corpus/certblob: a bundle
// of two certificates and one element, made with the openssl program).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/crypto/serialize.h"
#include "tests/fuzz/fuzz_main.h"

using namespace wincrypt;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> certificates_in(HCERTSTORE store) {
    std::vector<Bytes> out;
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;)
        out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    return out;
}

void check_bundle(const std::uint8_t* data, std::size_t size) {
    const CRYPT_DATA_BLOB blob{static_cast<DWORD>(size), const_cast<BYTE*>(data)};
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_PKCS7, 0, 0, 0, &blob);
    if (store == 0) return;
    const std::vector<Bytes> first = certificates_in(store);
    CRYPT_DATA_BLOB saved{0, nullptr};
    if (!CertSaveStore(store, 0, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_MEMORY, &saved, 0)) std::abort();
    Bytes again(saved.cbData);
    saved.pbData = again.data();
    if (!CertSaveStore(store, 0, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_MEMORY, &saved, 0)) std::abort();
    CertCloseStore(store, 0);
    HCERTSTORE reopened = CertOpenStore(CERT_STORE_PROV_PKCS7, 0, 0, 0, &saved);
    if (reopened == 0 || certificates_in(reopened) != first) std::abort();
    CertCloseStore(reopened, 0);
}

void check_element(const std::uint8_t* data, std::size_t size) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    const void* added = nullptr;
    if (CertAddSerializedElementToStore(store, data, static_cast<DWORD>(size), CERT_STORE_ADD_NEW, 0,
                                        CERT_STORE_ALL_CONTEXT_FLAG, nullptr, &added)) {
        auto cert = static_cast<PCCERT_CONTEXT>(added);
        if (cert == nullptr || certificates_in(store).size() != 1) std::abort();
        DWORD length = 0;
        if (!CertSerializeCertificateStoreElement(cert, 0, nullptr, &length)) std::abort();
        Bytes element(length);
        if (!CertSerializeCertificateStoreElement(cert, 0, element.data(), &length)) std::abort();
        // The certificate entry closes both elements.
        if (element.size() < cert->cbCertEncoded || size < cert->cbCertEncoded ||
            std::memcmp(element.data() + element.size() - cert->cbCertEncoded, data + size - cert->cbCertEncoded,
                        cert->cbCertEncoded) != 0)
            std::abort();
        CertFreeCertificateContext(cert);
    }
    CertCloseStore(store, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 2 * kMaxBundleSize) return 0;
    if (data[0] % 2 == 0)
        check_bundle(data + 1, size - 1);
    else
        check_element(data + 1, size - 1);
    return 0;
}

#ifndef ZRV_LIBFUZZER
int main(int argc, char** argv) {
    const fuzz::Args args = fuzz::parse_args(argc, argv, 2000);
    std::vector<Bytes> seeds;
    for (const auto& path : args.files) {
        std::ifstream in(path, std::ios::binary);
        seeds.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) seeds = {{0}, {1}};
    // Lengths and ids of the element's entries, and DER's lengths and tags.
    return fuzz::run_seeded(args, seeds, 20261212, fuzz::one_of_bytes("\x01\x02\x03\x04\x0b\x20\x30\x80\x81\x82\xff"),
                            "certificate bundles and elements");
}
#endif
