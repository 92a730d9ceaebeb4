// zrv-verify: checks signed ".sigcht" and ".sigset" files without the host,
// with the suite's own readers and checks (inspect.h), and reports on each
// file as text or JSON (docs/zrv-verify.schema.json). Exit status: 0 when
// every file and signature passed, 1 when a check failed, 2 when a file
// could not be read or the command line is wrong.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <xercesc/util/PlatformUtils.hpp>

#include "platform/crypto/cert.h"
#include "platform/crypto/store.h"
#include "platform/sys/codepage.h"
#include "platform/sys/diag.h"
#include "platform/ui/driver.h"
#include "sigilant/resource.h"
#include "verify/inspect.h"

namespace {

namespace fs = std::filesystem;
using namespace zrv_verify;

// The usage text goes to standard output on --help and, after the reason, to standard error on
// every usage error.
const char kUsage[] =
    "usage: zrv-verify [--json] [--server HOST:PORT] [--trust CA.pem]... [--home DIR] [--extract DIR] FILE...\n"
    "Checks signed .sigcht and .sigset files without the host: the container's layout, each\n"
    "signature (cryptographic check over its signed byte ranges, the document's own record of\n"
    "it, the certificate chain at the signing time) and the audit log's signature events.\n"
    "  --json              one JSON object per file, one per line (docs/zrv-verify.schema.json)\n"
    "  --server HOST:PORT  also ask the authorization server to confirm each signature\n"
    "  --trust CA.pem      check chains against these roots (repeatable) instead of the\n"
    "                      user's Root store\n"
    "  --home DIR          the per-user folder whose CA and Root stores the chains are\n"
    "                      checked against (as plotara --home; default: $ZRV_HOME, else\n"
    "                      $XDG_DATA_HOME/zrv, else ~/.local/share/zrv)\n"
    "  --extract DIR       write DIR/<file name>/data.zemcht (data.zemset) and each signature\n"
    "                      text (UTF-16LE, as stored) out\n"
    "  --help              this text\n"
    "Exit status: 0 every file and signature passed, 1 a check failed, 2 a file could not be\n"
    "read (or a usage error).\n";

// Message boxes of the readers (a damaged audit log shows one) have nobody to
// answer them here; the report says what went wrong.
class Silent : public ui::Driver {
public:
    // Every message box a reader raises is answered with 0 at once, and nothing is shown or waited
    // for.
    int answer(const ui::MessageBoxInfo&) override { return 0; }
};

// The result is the exit status of a usage error, so main can return this call directly.
int usage_error(const std::string& why) {
    std::cerr << "zrv-verify: " << why << "\n" << kUsage;
    return 2;
}

// ---- JSON -----------------------------------------------------------------

// A JSON string of pure ASCII: every other character, and every one JSON
// reserves, as a \u escape of its UTF-16 unit, so that text from the file
// cannot break the line it is on.
std::string json(const std::string& s) {
    std::string out = "\"";
    for (char16_t c : sys::utf8_to_utf16(s)) {
        if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\') {
            out += static_cast<char>(c);
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        out += escape;
    }
    return out + "\"";
}

// Each check becomes {"check":…,"result":…,"detail":…}, with the fields in the order the schema
// file lists them.
std::string json(const Check& c) {
    return "{\"check\":" + json(c.name) + ",\"result\":" + json(c.result) + ",\"detail\":" + json(c.detail) + "}";
}

// The items are joined with a comma between them, with no trailing comma. An empty vector gives
// "[]". Each must return a std::string, because the const char* separator is concatenated onto it.
template <class T, class F>
std::string json_list(const std::vector<T>& items, F each) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + each(items[i]);
    return out + "]";
}

std::string json_checks(const std::vector<Check>& checks) {
    return json_list(checks, [](const Check& c) { return json(c); });
}

// One report becomes one line. No string can hold a raw newline after json(), so the caller can
// write one object per line. "passed" is computed here from passed() and is not a stored field.
std::string json(const FileReport& r) {
    std::ostringstream o;
    o << "{\"file\":" << json(r.path) << ",\"kind\":" << json(r.kind)
      << ",\"readable\":" << (r.readable ? "true" : "false") << ",\"passed\":" << (r.passed() ? "true" : "false")
      << ",\"error\":" << json(r.error) << ",\"layout\":" << json(r.layout) << ",\"document\":" << json(r.document)
      << ",\"verdict\":" << json(r.verdict)
      << ",\"signatures\":"
      << json_list(r.signatures,
                   [](const SignatureReport& s) {
                       // A certificate that could not be read still appears, with empty strings;
                       // its read flag is not written.
                       const CertificateInfo& c = s.certificate;
                       return "{\"index\":" + std::to_string(s.index) + ",\"entry\":" + json(s.entry) +
                              ",\"name\":" + json(s.name) + ",\"login\":" + json(s.login) +
                              ",\"purpose\":" + json(s.purpose) + ",\"timeStamp\":" + json(s.timeStamp) +
                              ",\"type\":" + json(s.type) + ",\"certificate\":{\"subject\":" + json(c.subject) +
                              ",\"issuer\":" + json(c.issuer) + ",\"notBefore\":" + json(c.notBefore) +
                              ",\"notAfter\":" + json(c.notAfter) + ",\"sha1\":" + json(c.sha1) +
                              ",\"md5\":" + json(c.md5) + "},\"ranges\":" +
                              json_list(s.ranges,
                                        [](const Range& g) {
                                            // A signed range is a two-element array [first,last]
                                            // of inclusive file offsets, for example [0,511].
                                            return "[" + std::to_string(g.first) + "," + std::to_string(g.last) + "]";
                                        }) +
                              ",\"checks\":" + json_checks(s.checks) + "}";
                   })
      << ",\"history\":"
      << json_list(r.history,
                   [](const HistoryReport& h) {
                       // History rows keep the host's numbering, with 1 for the oldest.
                       return "{\"number\":" + std::to_string(h.number) + ",\"name\":" + json(h.name) +
                              ",\"login\":" + json(h.login) + ",\"purpose\":" + json(h.purpose) +
                              ",\"timeStamp\":" + json(h.timeStamp) + ",\"checks\":" + json_checks(h.checks) + "}";
                   })
      << ",\"auditLog\":{\"present\":" << (r.log.present ? "true" : "false") << ",\"events\":" << r.log.events
      << ",\"intendedSignatures\":" << r.log.intendedSignatures << ",\"signatureChecks\":" << r.log.signatureChecks
      << ",\"warnings\":" << json_list(r.log.warnings, [](const std::string& w) { return json(w); })
      << ",\"checks\":" << json_checks(r.log.checks) << "}"
      << ",\"extracted\":" << json_list(r.extracted, [](const std::string& p) { return json(p); }) << "}";
    return o.str();
}

// ---- text -------------------------------------------------------------------

void print_checks(std::ostream& o, const std::vector<Check>& checks, const std::string& where) {
    // A failed line names where the check belongs, for example "FAILED chain check of signature 2
    // (…)", so it can be read alone. Passed and skipped are padded to seven characters so the
    // details line up.
    for (const Check& c : checks) {
        if (c.failed())
            o << "    FAILED " << c.name << " check of " << where << ": " << c.detail << "\n";
        else
            o << "    " << (c.result == "passed" ? "ok     " : "skipped") << " " << c.name << ": " << c.detail << "\n";
    }
}

void print_text(std::ostream& o, const FileReport& r) {
    o << r.path << "\n";
    // For an unreadable file only the error is printed; its other fields are not reported.
    if (!r.readable) {
        o << "  UNREADABLE: " << r.error << "\n\n";
        return;
    }
    o << "  container layout: " << (r.layout.failed() ? "FAILED: " : "OK: ") << r.layout.detail << "\n";
    // The document line follows only a layout check that ran and did not fail.
    if (r.layout.result != "skipped" && !r.layout.failed())
        o << "  document: " << (r.document.failed() ? "FAILED: " : "OK: ") << r.document.detail << "\n";
    for (const SignatureReport& s : r.signatures) {
        // A negative index marks a signature known only from the document's record, which has no
        // container entry to name.
        const std::string where = s.index >= 0 ? "signature " + std::to_string(s.index) + " (" + s.entry + ")"
                                               : "a signature the document's record names (not in the container)";
        o << "  " << where << "\n";
        // The signer lines appear only when a name or a login is known.
        if (!s.name.empty() || !s.login.empty())
            o << "    signer: " << s.name << " (login " << s.login << ")\n"
              << "    purpose: " << s.purpose << "\n"
              << "    time stamp: " << s.timeStamp << "\n";
        // The certificate block appears only when a subject was read.
        if (!s.certificate.subject.empty())
            o << "    certificate: " << s.certificate.subject << "\n"
              << "      issuer: " << s.certificate.issuer << "\n"
              << "      valid: " << s.certificate.notBefore << " to " << s.certificate.notAfter << "\n"
              << "      SHA-1: " << s.certificate.sha1 << "\n"
              << "      MD5: " << s.certificate.md5 << "\n";
        if (!s.ranges.empty()) {
            o << "    signed bytes:";
            // The ranges are printed as inclusive offsets, for example " 0-511 1024-2047".
            for (const Range& g : s.ranges) o << " " << g.first << "-" << g.last;
            o << "\n";
        }
        print_checks(o, s.checks, where);
    }
    for (const HistoryReport& h : r.history) {
        const std::string where = "earlier signature " + std::to_string(h.number);
        o << "  " << where << ": " << h.name << " (login " << h.login << "), " << h.purpose << ", " << h.timeStamp
          << "\n";
        print_checks(o, h.checks, where);
    }
    // The summary appears only when a log exists. Its checks and warnings are printed in any case
    // and may be empty.
    if (r.log.present)
        o << "  audit log: " << r.log.events << " event(s), " << r.log.intendedSignatures << " Intended Signature, "
          << r.log.signatureChecks << " Signature Check\n";
    print_checks(o, r.log.checks, "the document");
    for (const std::string& w : r.log.warnings) o << "    warning: " << w << "\n";
    for (const std::string& p : r.extracted) o << "  extracted: " << p << "\n";
    // No verdict line is printed when the host's rule was not applied.
    if (r.verdict.result != "skipped")
        o << "  verdict: " << (r.verdict.failed() ? "FAILED: " : "OK: ") << r.verdict.detail << "\n";
    // The overall result comes from passed(), the same test that decides exit status 1.
    o << "  result: " << (r.passed() ? "PASSED" : "FAILED") << "\n\n";
}

// ---- options ------------------------------------------------------------------

// The roots of a PEM file (one or more certificates) into the store; false
// with the reason when the file cannot be read or holds none.
bool add_roots(const std::string& file, Options& options, std::string& why) {
    // The file is opened in binary mode, and OpenSSL reads the PEM blocks from this FILE* in turn.
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    int added = 0;
    // PEM_read_X509 returns the next certificate, or null at the end or on an error. X509_free
    // runs after each pass through the body, so every certificate that was read is freed and the
    // final null needs nothing.
    for (X509* x = nullptr; (x = PEM_read_X509(f, nullptr, nullptr, nullptr)) != nullptr; X509_free(x)) {
        unsigned char* der = nullptr;
        // i2d_X509 allocates the DER buffer into der and returns its length, or a non-positive
        // value on failure. The OPENSSL_free below handles both cases.
        const int n = i2d_X509(x, &der);
        wincrypt::PCCERT_CONTEXT added_context = nullptr;
        // Only the count of additions is kept, so the certificate context handed back is released
        // at once.
        if (n > 0 &&
            wincrypt::CertAddEncodedCertificateToStore(options.trustedRoots, wincrypt::X509_ASN_ENCODING, der,
                                                       static_cast<DWORD>(n), wincrypt::CERT_STORE_ADD_USE_EXISTING,
                                                       &added_context)) {
            ++added;
            wincrypt::CertFreeCertificateContext(added_context);
        }
        OPENSSL_free(der);
    }
    // The error flag must be read before fclose, after which f cannot be inspected. why is set
    // only when nothing was added, so a file whose later blocks fail still passes with its earlier
    // roots.
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (added == 0) why = readError ? "cannot be read" : "no certificate in the file";
    return added > 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The checks' texts (a certificate's trust, ...) are the signature extension's.
    Sigilant::register_strings();
    Options options;
    bool asJson = false;
    std::vector<std::string> files, trust;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Taking a value moves i past it, so the value is never read again as an option or a file.
        // The result is nullptr when the option is the last argument.
        auto value = [&](const char* what) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--json") {
            asJson = true;
        } else if (a == "--server") {
            const char* v = value("--server");
            // parse_server yields an empty optional for a bad HOST:PORT, and the assignment both
            // stores and tests it.
            if (!v || !(options.server = Network::parse_server(v)))
                return usage_error("--server needs HOST:PORT, the port from 1 to 65535");
        } else if (a == "--trust") {
            const char* v = value("--trust");
            if (!v) return usage_error("--trust needs a PEM file");
            trust.push_back(v);
        } else if (a == "--home") {
            const char* v = value("--home");
            // An empty folder is refused, since it would set ZRV_HOME to "".
            if (!v || !*v) return usage_error("--home needs a folder");
            // The chain engine reads the user's stores from the per-user folder.
            setenv("ZRV_HOME", v, 1);
        } else if (a == "--extract") {
            const char* v = value("--extract");
            if (!v) return usage_error("--extract needs a folder");
            options.extractDir = v;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return usage_error("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    // An empty list stops the program with status 2 before any global setup is done.
    if (files.empty()) return usage_error("no file given");

    // The framework's boot-log lines (every refused input writes one) are not the report.
    sys::set_stderr_capture([](std::u16string_view) {});
    // The silent driver must be installed before inspect_file runs, because the readers may raise
    // boxes.
    ui::set_driver(std::make_shared<Silent>());
    // Xerces is initialized once, before any file is inspected, and serves every file.
    xercesc::XMLPlatformUtils::Initialize();

    // With --trust the user's stores take no part: the chain engine reads them
    // from the per-user folder, which points at an empty one of our own.
    fs::path emptyHome;
    // This runs after all the options are parsed, so with --trust the empty folder replaces any
    // --home, whatever their order on the command line.
    if (!trust.empty()) {
        std::string pattern = (fs::temp_directory_path() / "zrv-verify-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so the string must be passed as
        // writable data.
        if (!mkdtemp(pattern.data())) return usage_error("cannot make a temporary folder");
        emptyHome = pattern;
        setenv("ZRV_HOME", pattern.c_str(), 1);
        options.trustedRoots = wincrypt::CertOpenStore(wincrypt::CERT_STORE_PROV_MEMORY, wincrypt::X509_ASN_ENCODING, 0,
                                                       wincrypt::CERT_STORE_CREATE_NEW_FLAG, nullptr);
        std::string why;
        for (const std::string& t : trust)
            if (!add_roots(t, options, why)) {
                // A bad --trust file removes the temporary folder before the exit with status 2.
                fs::remove_all(emptyHome);
                return usage_error("--trust " + t + ": " + why);
            }
    }

    // Status 2 sticks once any file is unreadable. Status 1 is set only while the status is still
    // 0. If file A fails a check and file B is unreadable, the exit is 2; if B is unreadable and C
    // fails, it stays 2. Every file is still inspected and reported.
    int status = 0;
    for (const std::string& file : files) {
        const FileReport r = inspect_file(file, options);
        if (asJson)
            std::cout << json(r) << "\n";
        else
            print_text(std::cout, r);
        // The error also goes to standard error, so it is seen even when standard output carries
        // JSON.
        if (!r.readable) {
            std::cerr << "zrv-verify: " << file << ": " << r.error << "\n";
            status = 2;
        } else if (!r.passed() && status == 0) {
            status = 1;
        }
    }
    // All reports are flushed before the cleanup, which cannot alter them.
    std::cout.flush();
    // A store exists only when --trust was given.
    if (options.trustedRoots) wincrypt::CertCloseStore(options.trustedRoots, 0);
    if (!emptyHome.empty()) {
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing or changing the exit
        // status.
        fs::remove_all(emptyHome, ec);
    }
    return status;
}
