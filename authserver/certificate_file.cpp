/*
 * Reads one certificate file, trying PEM first and rewinding to read DER when that fails. It then
 * re-encodes the certificate as DER to hash it with MD5 and SHA-1, takes the public key's bit
 * length and prints the subject as one RFC 2253 line. OpenSSL objects are held by unique_ptrs with
 * the deleters below, and the error queue is cleared after expected failures so they do not linger
 * for later OpenSSL calls on the thread.
 */
#include "authserver/certificate_file.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace Authd {

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

// Each digest byte becomes two hex digits, high nibble first: 0xA7 gives "a7", so MD5 yields 32
// digits and SHA-1 yields 40.
std::string hex_digest(const EVP_MD* md, const unsigned char* data, std::size_t size) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data, size, out, &n, md, nullptr) != 1) throw std::runtime_error("cannot hash the certificate");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += kHex[out[i] >> 4];
        s += kHex[out[i] & 15];
    }
    return s;
}

}  // namespace

CertificateFacts read_certificate_file(const std::string& path) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "rb"));
    if (!bio) {
        ERR_clear_error();
        throw std::runtime_error("cannot read " + path);
    }
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        // The failed PEM read has consumed input, so the file is rewound and the DER read starts
        // again from its first byte.
        BIO_reset(bio.get());
        cert.reset(d2i_X509_bio(bio.get(), nullptr));
    }
    ERR_clear_error();
    if (!cert) throw std::runtime_error(path + " holds no X.509 certificate (PEM or DER)");

    // Given a null pointer, i2d_X509 allocates the buffer itself, which must then be released with
    // OPENSSL_free on both the normal and the throwing path.
    unsigned char* der = nullptr;
    int size = i2d_X509(cert.get(), &der);
    if (size <= 0) throw std::runtime_error("cannot encode the certificate of " + path);
    CertificateFacts f;
    try {
        f.fingerprint = hex_digest(EVP_md5(), der, static_cast<std::size_t>(size)) + " " +
                        hex_digest(EVP_sha1(), der, static_cast<std::size_t>(size));
    } catch (...) {
        OPENSSL_free(der);
        throw;
    }
    OPENSSL_free(der);

    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key || EVP_PKEY_get_bits(key) <= 0)
        throw std::runtime_error("the certificate of " + path + " has no usable public key");
    f.keyBits = static_cast<unsigned>(EVP_PKEY_get_bits(key));

    std::unique_ptr<BIO, BioFree> mem(BIO_new(BIO_s_mem()));
    // A subject that cannot be printed leaves the field empty instead of failing; the memory BIO's
    // data is not NUL-terminated, hence the explicit length.
    if (mem && X509_NAME_print_ex(mem.get(), X509_get_subject_name(cert.get()), 0, XN_FLAG_RFC2253) >= 0) {
        char* p = nullptr;
        long n = BIO_get_mem_data(mem.get(), &p);
        if (n > 0) f.subject.assign(p, static_cast<std::size_t>(n));
    }
    ERR_clear_error();
    return f;
}

}  // namespace Authd
