// The inspection of one signed file for zrv-verify, with the suite's own
// readers and checks, the very ones the host's open check runs: the
// container reader of the ZRV client (MyLockBytes), its signature record
// (read_history), its pairing of checks (build_check_items) and its rule
// for accepting them (tally), the signature extension's checks
// (CheckCryptographic's VerifySignatureText and CheckSignerChain,
// CheckCorrespondence, CheckWithServer), and the audit log's own loader of
// its stored streams. A file passes only when the host would let a person
// continue with it and every check of zrv-verify's own (layout, audit log)
// passed as well.
//
// The file comes from outside: every reader it meets bounds its memory and
// time (the container reader its entries, the history and the log their
// records). Nothing is written to the file; it is opened for reading only.
// inspect_file throws nothing but std::bad_alloc: what goes wrong is in the
// report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/network.h"
#include "platform/crypto/store.h"

namespace zrv_verify {

// One check's verdict: "passed", "failed" or "skipped" (not asked for,
// e.g. a server check without --server).
struct Check {
    std::string name;    // "layout", "cryptographic", "consistency", "server", "chain", "audit log", ...
    std::string result;  // "passed", "failed", "skipped"
    std::string detail;  // why, and where: the check's own text
    bool failed() const { return result == "failed"; }
};

struct Range {
    std::int64_t first = 0, last = 0;  // inclusive offsets in the file
};

struct CertificateInfo {
    bool read = false;  // false: the header carries no certificate that could be read
    std::string subject, issuer, notBefore, notAfter, sha1, md5;  // fingerprints as hex
};

struct SignatureReport {
    int index = 0;
    std::string entry;  // the TAR entry's name
    std::string name, login, purpose, timeStamp, type, cookie;
    CertificateInfo certificate;
    std::vector<Range> ranges;
    std::vector<Check> checks;
};

// A signature of an earlier save that the document's record keeps.
struct HistoryReport {
    int number = 0;  // 1 for the oldest, as the host numbers its rows
    std::string name, login, purpose, timeStamp;
    std::vector<Check> checks;
};

// What the stored audit log says of signatures.
struct LogReport {
    bool present = false;  // the document holds an audit log at all
    int events = 0;
    int intendedSignatures = 0, signatureChecks = 0;
    std::vector<std::string> warnings;  // events without their signature
    std::vector<Check> checks;
};

struct FileReport {
    std::string path;
    std::string kind;       // "sigcht", "sigset" or "" when the name says neither
    bool readable = false;  // false: the file could not be read or is no signed container
    std::string error;      // why not, when not readable
    Check layout{"layout", "skipped", ""};
    Check document{"document", "skipped", ""};  // data.zemcht opens as a compound file with its record
    // The host's rule over the paired checks (its "Signature Status" summary):
    // what the host would let a person continue with.
    Check verdict{"verdict", "skipped", ""};
    std::vector<SignatureReport> signatures;
    std::vector<HistoryReport> history;
    LogReport log;
    std::vector<std::string> extracted;  // files written by --extract
    bool passed() const;
};

struct Options {
    std::optional<Network::ServerLocation> server;  // --server HOST:PORT
    // --trust: the given roots, in a memory store (0: the user's Root store decides).
    wincrypt::HCERTSTORE trustedRoots = 0;
    std::string extractDir;  // --extract DIR, empty for none
};

// Bytes (a fingerprint) as one run of lower-case hex digits.
std::string hex_digits(const std::uint8_t* bytes, std::size_t n);

FileReport inspect_file(const std::string& path, const Options& options);

}  // namespace zrv_verify
