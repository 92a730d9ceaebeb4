// Reads an X.509 certificate file (PEM, or DER when it is not PEM) and
// describes it as the clients identify a certificate: MD5 and SHA-1 of its
// DER bytes and the public key length in bits. Throws std::runtime_error with
// the reason (file unreadable, not a certificate, no key).
#pragma once

#include <string>

namespace Authd {

struct CertificateFacts {
    std::string fingerprint;  // 32 lower-case hex (MD5), a blank, 40 lower-case hex (SHA-1)
    unsigned keyBits = 0;
    std::string subject;  // one line, RFC 2253
};

CertificateFacts read_certificate_file(const std::string& path);

}  // namespace Authd
