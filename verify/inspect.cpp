// zrv-verify's inspection of one file. Its parts, in the order a file meets
// them:
//   open      the file read-only, the container reader, data.zemcht as a
//             compound file and its signature record
//   entries   each signature entry's text and signed ranges
//   checks    the host's pairing of checks, each run with the signature
//             extension's own check
//   details   certificate, fingerprints and chain of each signature
//   log       the stored audit log's signature events matched with the signatures
//   extract   the document and the signature texts written out
#include "verify/inspect.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <xercesc/dom/DOM.hpp>

#include "annalix/config_analysis.h"
#include "annalix/doc.h"
#include "framework/binstream.h"
#include "framework/datetime.h"
#include "framework/exceptions.h"
#include "framework/lockbytes.h"
#include "framework/sigblob.h"
#include "platform/com/compound.h"
#include "platform/crypto/chain.h"
#include "platform/crypto/serialize.h"
#include "platform/sys/codepage.h"
#include "platform/sys/file.h"
#include "sigilant/auth_agent.h"
#include "sigilant/certificate_check.h"
#include "sigilant/certificate_description.h"
#include "sigilant/hex_text.h"
#include "sigilant/signature_texts.h"
#include "sigilant/signature_verify.h"
#include "zrv_client/container.h"
#include "zrv_client/file_classes.h"
#include "zrv_client/history.h"
#include "zrv_client/signature_check.h"

namespace zrv_verify {
namespace {

namespace fs = std::filesystem;
using namespace wincrypt;
using Bytes = std::vector<std::uint8_t>;

// The stream in data.zemcht that holds the document's own record of its signatures and earlier
// signatures, read with ZRV::read_history.
const char16_t kHistoryStream[] = u"ZRVSignatures";
// The largest piece of data.zemcht copied at once by --extract.
constexpr ULONG kCopyPiece = 1 << 20;

std::string utf8(std::u16string_view s) { return sys::utf16_to_utf8(s); }
std::string utf8(const ZEM::String& s) { return sys::utf16_to_utf8(s.view()); }

// Hex digits with no blanks, as hex_digits below produces them.
std::string hex(const std::uint8_t* bytes, std::size_t n) { return hex_digits(bytes, n); }

// An HRESULT as eight upper-case hex digits, so E_FAIL prints as 0x80004005.
std::string hr_text(HRESULT hr) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
    return b;
}

// The result strings are compared literally elsewhere; FileReport::passed requires the verdict's
// result to be exactly "passed".
Check passed(std::string name, std::string detail = {}) { return {std::move(name), "passed", std::move(detail)}; }
Check failed(std::string name, std::string detail) { return {std::move(name), "failed", std::move(detail)}; }
Check skipped(std::string name, std::string detail) { return {std::move(name), "skipped", std::move(detail)}; }

// FILETIME (100 ns since 1601) as "YYYY-MM-DD HH:MM:SS UTC".
std::string filetime_text(const FILETIME& t) {
    const std::uint64_t ticks = (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    // There are 10^7 ticks in a second and 11644473600 seconds from 1601 to 1970. Ticks of
    // 116444736000000000 therefore give 0, printed as 1970-01-01 00:00:00 UTC. A time gmtime_r
    // cannot convert prints "?".
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10000000ULL) - 11644473600LL;
    std::tm tm{};
    if (!gmtime_r(&seconds, &tm)) return "?";
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return b;
}

com::Ptr<IOpaqueSigBlob> blob_of(const Bytes& bytes) {
    auto blob = com::make<ZEM::OpaqueSigBlob>();
    // For empty bytes the blob gets no data at all, rather than a zero-length SetData.
    if (!bytes.empty()) blob->SetData(bytes.data(), static_cast<int>(bytes.size()));
    return com::Ptr<IOpaqueSigBlob>(blob.get());
}

// ---- open -------------------------------------------------------------------

com::Ptr<IStream> open_stream(IStorage* storage, const char16_t* name) {
    com::Ptr<IStream> s;
    // On failure an empty pointer is returned, and callers test it for null to mean the stream is
    // absent.
    if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put()))) return {};
    return s;
}

// ---- details ----------------------------------------------------------------

struct CertificateOwner {
    PCCERT_CONTEXT context = nullptr;
    ~CertificateOwner() { CertFreeCertificateContext(context); }
};

// The signer's certificate as the header carries it: the serialized store
// element the cryptographic check uses, else the plain DER encoding.
PCCERT_CONTEXT certificate_of(const Sigilant::AttributeContainer& fields) {
    // The first try is the serialized store element, because that is the form the cryptographic
    // check uses.
    const Bytes element = Sigilant::HexToBytes(fields.Get(Sigilant::keys::kCertificate).view());
    if (!element.empty()) {
        // A temporary in-memory store exists only to turn the serialized element back into a
        // certificate context.
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                         CERT_STORE_CREATE_NEW_FLAG, nullptr);
        PCCERT_CONTEXT found = nullptr;
        if (store && CertAddSerializedElementToStore(store, element.data(), static_cast<DWORD>(element.size()),
                                                     CERT_STORE_ADD_NEW, 0, CERT_STORE_CERTIFICATE_CONTEXT_FLAG,
                                                     nullptr, nullptr)) {
            PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
            // A duplicate is taken so the context outlives the store closed below, and the
            // enumerated context is freed.
            if (c) found = CertDuplicateCertificateContext(c);
            CertFreeCertificateContext(c);
        }
        if (store) CertCloseStore(store, 0);
        // If the element is missing or the store refuses it, the plain DER field is tried next. If
        // both are missing, the result is null.
        if (found) return found;
    }
    const Bytes der = Sigilant::HexToBytes(fields.Get(Sigilant::keys::kCertificateEncodedX509).view());
    if (der.empty()) return nullptr;
    return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

std::string name_text(const CERT_NAME_BLOB& name) {
    // The name is written into a zeroed buffer of 1024 units, and CertNameToStrW cuts longer names
    // to fit.
    char16_t text[1024] = {};
    CertNameToStrW(X509_ASN_ENCODING, &name, CERT_X500_NAME_STR, text, 1024);
    return utf8(std::u16string_view(text));
}

// The signer's chain at the signing time, as the host's signature check
// judges it (CheckSignerChain): against the user's CA and Root stores, or,
// with --trust, through the given roots.
Check chain_check(IOpaqueSigBlob* signature, const Options& options) {
    ZEM::String why;
    Sigilant::ChainEnd end;
    // Besides its result, CheckSignerChain fills `why` with the reason for a failure and `end`
    // with where the chain stopped.
    const bool held = Sigilant::CheckSignerChain(signature, options.trustedRoots, why, &end);
    std::string where;
    // When the chain's end has zero length, nothing is known of where it stopped, and the detail
    // text leaves out the location.
    if (end.length)
        where = std::to_string(end.length) + " certificate(s), ending at " + utf8(end.rootName) + " (SHA-1 " +
                hex(end.rootSha1.data(), end.rootSha1.size()) + ")";
    if (held) return passed("chain", where);
    std::string detail = why.empty() ? "the chain could not be built" : utf8(why);
    if (!where.empty()) detail += ": " + where;
    return failed("chain", detail);
}

void read_details(SignatureReport& s, const Bytes& bytes) {
    // A text that cannot be read leaves every field of the report empty; the checks report the
    // reason separately.
    std::optional<Sigilant::StoredSignature> stored = Sigilant::read_signature_bytes(bytes);
    if (!stored) return;  // the checks say why
    const auto& f = stored->fields;
    namespace k = Sigilant::keys;
    s.name = utf8(f.Get(k::kName));
    s.login = utf8(f.Get(k::kLogin));
    s.purpose = utf8(f.Get(k::kPurpose));
    s.timeStamp = utf8(f.Get(k::kTimeStamp));
    s.type = utf8(f.Get(k::kType));
    s.cookie = utf8(f.Get(k::kAuthCookie));
    // The owner frees the context on every return that follows.
    CertificateOwner certificate{certificate_of(f)};
    if (!certificate.context) return;
    Sigilant::CertificateDescription d;
    CertificateInfo& c = s.certificate;
    // The SHA-1 and MD5 fingerprints below come from this description, and c.read records whether
    // building it succeeded.
    c.read = d.FromCertificate(certificate.context);
    c.subject = name_text(certificate.context->pCertInfo->Subject);
    c.issuer = name_text(certificate.context->pCertInfo->Issuer);
    c.notBefore = filetime_text(certificate.context->pCertInfo->NotBefore);
    c.notAfter = filetime_text(certificate.context->pCertInfo->NotAfter);
    c.sha1 = hex(d.SHA1.data(), d.SHA1.size());
    c.md5 = hex(d.MD5.data(), d.MD5.size());
}

// ---- checks -------------------------------------------------------------------

// The host's signature check without the chain (reported on its own), with
// its reason.
Check cryptographic_check(IOpaqueSigBlob* external, IFileRange* ranges) {
    try {
        // Exceptions from the check become failed results, so one bad signature never ends the
        // inspection of the file.
        const Sigilant::CheckOutcome o = Sigilant::CheckSignatureText(external, ranges, nullptr);
        if (o.state == kVerifyPassed)
            return passed("cryptographic", "the signature verifies over the signed ranges and its header");
        return failed("cryptographic", utf8(o.text1));
    } catch (const ZEM::XZEM& e) {
        return failed("cryptographic", utf8(e.description()));
    } catch (const std::exception& e) {
        return failed("cryptographic", e.what());
    }
}

Check consistency_check(IOpaqueSigBlob* internal, IOpaqueSigBlob* external) {
    // An empty reason text from the host gets the generic ZRVSignatures message instead.
    const Sigilant::CheckOutcome o = Sigilant::CheckCorrespondence(internal, external);
    if (o.state == kVerifyPassed)
        return passed("consistency", "the document's record of this signature matches the container's entry");
    return failed("consistency", o.text1.empty() ? "the document's record of this signature (ZRVSignatures) differs "
                                                   "from the container's entry"
                                                 : utf8(o.text1));
}

// Answers the server checks for one file. The first call builds the agent and the document's
// checksum, and every later signature of the same file reuses both. Only a reference to the
// Options is kept, so they must outlive the Server.
class Server {
public:
    Server(const Options& o, const std::string& path) : options_(o), path_(path) {}
    Check check(IOpaqueSigBlob* signature) {
        // A missing signature fails even when no --server was given; only a present one is skipped
        // for lack of a server.
        if (!signature) return failed("server", "no signature to ask about");
        if (!options_.server) return skipped("server", "no --server given");
        if (!agent_) {
            agent_ = com::make<Sigilant::AuthAgent>(*options_.server);
            // The document's checksum as the audit log computes it for the host's server checks.
            ZEM::String sum;
            // The file at the path is hashed here, not the in-memory view, and only once per
            // Server.
            Annalix::FileHasher(nullptr).HashFile(ZEM::String::from_utf8(path_), sum, -1);
            hash_ = sum;
        }
        try {
            const Sigilant::CheckOutcome o = Sigilant::CheckWithServer(*agent_, *options_.server,
                                                                       ZEM::String::from_utf8(path_), hash_, signature);
            // The second text, when present, is added in parentheses: "text1 (text2)".
            const std::string text = utf8(o.text1) + (o.text2.empty() ? "" : " (" + utf8(o.text2) + ")");
            if (o.state == kVerifyPassed) return passed("server", text);
            return failed("server", "the server did not confirm the signature: " + text);
        } catch (const std::exception& e) {
            return failed("server", e.what());
        }
    }

private:
    const Options& options_;
    std::string path_;
    com::Ptr<Sigilant::AuthAgent> agent_;
    ZEM::String hash_;
};

// ---- log ----------------------------------------------------------------------

struct LogEvent {
    std::string name, time, text;
};

// A null attribute or text value becomes the empty string.
std::string xml_text(const XMLCh* s) { return s ? utf8(std::u16string_view(s)) : std::string(); }

void events_of(const Annalix::EventLog& log, std::vector<LogEvent>& out, std::set<std::string>& seen) {
    xercesc::DOMDocument* tree = log.tree();
    // Every "event" element is collected in document order. A log with no tree adds nothing.
    xercesc::DOMNodeList* events = tree ? tree->getElementsByTagName(u"event") : nullptr;
    for (XMLSize_t i = 0; events && i < events->getLength(); ++i) {
        auto* e = static_cast<xercesc::DOMElement*>(events->item(i));
        LogEvent ev{xml_text(e->getAttribute(u"name")), xml_text(e->getAttribute(u"time")),
                    xml_text(e->getTextContent())};
        // The data log begins as a copy of the settings log: an event in both counts once.
        if (seen.insert(ev.name + '\n' + ev.time + '\n' + ev.text).second) out.push_back(std::move(ev));
    }
}

// The values after `key` at the starts of the text's lines, each up to its line's end.
std::vector<std::string> all_values(const std::string& text, const std::string& key) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        // When no newline remains, find returns npos and min clamps the end to the text's size, so
        // the last line is included.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        // For text "Login: ann\nDate/Time: 5" and key "Login: ", the result is {"ann"}. Only
        // matches at the start of a line count.
        if (text.compare(at, key.size(), key) == 0) out.push_back(text.substr(at + key.size(), end - at - key.size()));
        at = end + 1;
    }
    return out;
}

// The first such value, without trailing blanks.
std::string line_value(const std::string& text, const std::string& key) {
    // For "Login: ann \r" the value is "ann", with trailing spaces and carriage returns removed.
    std::vector<std::string> all = all_values(text, key);
    std::string v = all.empty() ? std::string() : all.front();
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    return v;
}

// The stored logs read as Annalix::Doc::load_settings and load_data read
// them, with the log's own loaders; not through the Doc, which needs the host
// framework. Throws what the loaders throw.
void load_logs(Annalix::EventLog2& logs, IStream* settings, IStream* data) {
    // The stream is moved to the binary reader's position, so Annalix::read_records starts right
    // after the version word. A negative position or a failed seek throws.
    auto records_after = [](ZEM::BinIStream& in, IStream* stream) {
        LARGE_INTEGER to = in.position();
        if (to < 0 || FAILED(stream->Seek(to, STREAM_SEEK_SET, nullptr)))
            throw std::runtime_error("the audit log stream cannot be read");
        return Annalix::read_records(stream);
    };
    std::uint32_t version = 0;
    if (settings) {
        StorageBinIStreamLite in(settings);
        const std::uint32_t v = in.read_u32();
        // A version that could not be read is treated as 0, so neither branch below loads the
        // settings log.
        version = in.good() ? v : 0;
        if (version == Annalix::Doc::kLegacyVersion) {
            logs.settings_log().LoadCompressedXml(in);
            // A legacy settings log also starts the data log as its copy; this is why events_of
            // counts duplicates only once.
            logs.CopyFrom(logs.settings_log());
        } else if (version == Annalix::Doc::kStoredVersion) {
            logs.ReplaceWithText(records_after(in, settings));
        }
    }
    if (data) {
        StorageBinIStreamLite in(data);
        // Version 0 here, from a missing or unreadable settings stream, reads the data stream as
        // legacy compressed XML.
        if (version <= Annalix::Doc::kLegacyVersion)
            logs.LoadCompressedXml(in);
        else if (version == Annalix::Doc::kStoredVersion)
            logs.LoadText(records_after(in, data));
    }
}

void check_log(IStorage* storage, FileReport& report) {
    LogReport& log = report.log;
    com::Ptr<IStream> settings = open_stream(storage, Annalix::Doc::kSettingsStreamName);
    com::Ptr<IStream> data = open_stream(storage, Annalix::Doc::kDataStreamName);
    // When the log cannot be used, the failure goes on the log itself and on every signature
    // report.
    auto fail_all = [&](const std::string& why) {
        log.checks.push_back(failed("audit log", why));
        for (auto& s : report.signatures) s.checks.push_back(failed("audit log", why));
    };
    if (!settings && !data)
        return fail_all("the document holds no audit log (no AuditLogSettings or AuditLogData stream)");
    log.present = true;
    std::vector<LogEvent> events;
    try {
        Annalix::EventLog2 logs(nullptr);
        load_logs(logs, settings.get(), data.get());
        std::set<std::string> seen;
        // The data log is read first and then the settings log, sharing one `seen` set, so an
        // event copied into both appears once, at its data-log position.
        events_of(logs, events, seen);
        events_of(logs.settings_log(), events, seen);
    } catch (const std::exception& e) {
        return fail_all(std::string("the stored audit log cannot be read: ") + e.what());
    }
    log.events = static_cast<int>(events.size());

    // Intended Signature events name the signer's login, the time stamp and the server's cookie.
    struct Intended {
        // Points into `events`, which is not changed after this point, so the pointer stays valid.
        const LogEvent* event;
        std::string login, timeStamp, cookie;
        bool matched = false;
    };
    std::vector<Intended> intended;
    std::set<std::string> checkedStamps;
    for (const LogEvent& e : events) {
        if (e.name == "Intended Signature") {
            intended.push_back({&e, line_value(e.text, "Login: "), line_value(e.text, "Date/Time: "),
                                line_value(e.text, "Servers authorization cookie: ")});
        } else if (e.name.rfind("Signature Check: ", 0) == 0) {
            ++log.signatureChecks;
            // Every "TimeStamp= " line of every Signature Check event is gathered, so a later
            // check can vouch for an earlier signature.
            for (std::string& t : all_values(e.text, "TimeStamp= ")) checkedStamps.insert(t);
        }
    }
    log.intendedSignatures = static_cast<int>(intended.size());
    // Returns the first Intended event with a non-empty stamp equal to this one and the same
    // login. The cookies must match unless either is empty. An event already matched can match
    // again; `matched` only feeds the warnings below.
    auto find_intended = [&](const std::string& login, const std::string& stamp, const std::string& cookie) {
        for (Intended& i : intended)
            if (!stamp.empty() && i.timeStamp == stamp && i.login == login &&
                (i.cookie.empty() || cookie.empty() || i.cookie == cookie)) {
                i.matched = true;
                return i.event;
            }
        return static_cast<const LogEvent*>(nullptr);
    };
    int unmentioned = 0;
    for (SignatureReport& s : report.signatures) {
        // Reports with index -1 stand for record headers without a container entry.
        if (s.index < 0) continue;  // not in the container: its other checks say so
        if (const LogEvent* e = find_intended(s.login, s.timeStamp, s.cookie))
            s.checks.push_back(passed("audit log", "the Intended Signature event of " + e->time + " names it"));
        else {
            ++unmentioned;
            s.checks.push_back(failed("audit log",
                                      "no Intended Signature event in the audit log names this signature "
                                      "(login " +
                                          s.login + ", time stamp " + s.timeStamp + ")"));
        }
    }
    // Earlier signatures: their save's Intended Signature event or a later signature check names them.
    for (HistoryReport& h : report.history) {
        // Earlier signatures have no cookie, so an empty one is passed and the cookie comparison
        // always allows the match.
        const LogEvent* e = find_intended(h.login, h.timeStamp, {});
        if (e || checkedStamps.count(h.timeStamp))
            h.checks.push_back(passed("audit log", e ? "the Intended Signature event of " + e->time + " names it"
                                                     : "a Signature Check event names it"));
        else {
            ++unmentioned;
            h.checks.push_back(failed("audit log",
                                      "no event in the audit log names this earlier signature "
                                      "(time stamp " +
                                          h.timeStamp + ")"));
        }
    }
    // An Intended event with no signature becomes a warning, not a failed check.
    for (const Intended& i : intended)
        if (!i.matched)
            log.warnings.push_back("the Intended Signature event of " + i.event->time + " (login " + i.login +
                                   ", time stamp " + i.timeStamp + ") has no signature in the file");
    if (unmentioned)
        log.checks.push_back(
            failed("audit log", std::to_string(unmentioned) + " signature(s) the audit log does not mention"));
    else
        log.checks.push_back(passed("audit log", "every signature is mentioned"));
}

// ---- extract ------------------------------------------------------------------

std::string safe_name(std::string name) {
    // Slashes, backslashes and control characters become '_'. Empty, "." and ".." get a leading
    // underscore, so ".." becomes "_..".
    for (char& c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) c = '_';
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return name;
}

bool write_file(const fs::path& p, const void* data, std::size_t n) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    // The stream's state after the write tells whether opening and writing both worked.
    return static_cast<bool>(out);
}

void extract_document(ZRV::MyLockBytes& view, std::uint64_t size, const fs::path& to, FileReport& report) {
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::vector<std::uint8_t> piece(kCopyPiece);
    for (std::uint64_t at = 0; at < size && out;) {
        // A 2.5 MiB document is copied as 1 MiB, 1 MiB and 0.5 MiB pieces. A failed read or a read
        // of zero bytes stops the loop.
        const ULONG want = static_cast<ULONG>(std::min<std::uint64_t>(kCopyPiece, size - at));
        ULONG got = 0;
        if (FAILED(view.ReadAt(at, piece.data(), want, &got)) || got == 0) break;
        out.write(reinterpret_cast<const char*>(piece.data()), got);
        at += got;
    }
    // The path is listed only while the output stream is still good.
    if (out) report.extracted.push_back(to.string());
}

}  // namespace

std::string hex_digits(const std::uint8_t* bytes, std::size_t n) {
    std::string out = sys::utf16_to_utf8(Sigilant::BytesToHex(bytes, n));
    // BytesToHex output has its blanks removed, leaving only the digits.
    std::erase(out, ' ');
    return out;
}

bool FileReport::passed() const {
    // The file passes only when it was readable, the layout, document and verdict all passed, and
    // no check on the log, any signature or any earlier signature failed.
    if (!readable || layout.failed() || document.failed() || verdict.result != "passed") return false;
    for (const auto& c : log.checks)
        if (c.failed()) return false;
    for (const auto& s : signatures)
        for (const auto& c : s.checks)
            if (c.failed()) return false;
    for (const auto& h : history)
        for (const auto& c : h.checks)
            if (c.failed()) return false;
    return true;
}

FileReport inspect_file(const std::string& path, const Options& options) {
    FileReport report;
    report.path = path;
    const ZRV::SignedFileKind kind = ZRV::signed_file_kind(sys::utf8_to_utf16(path));
    // Names of any other kind give an empty kind and are treated as data files, not settings
    // files, below.
    report.kind = kind == ZRV::SignedFileKind::Data ? "sigcht" : kind == ZRV::SignedFileKind::Settings ? "sigset" : "";
    const bool settingsFile = kind == ZRV::SignedFileKind::Settings;

    // ---- open
    com::Ptr<ILockBytes> raw;
    try {
        std::error_code ec;
        // A folder is refused before any open is attempted.
        if (fs::is_directory(path, ec)) throw std::runtime_error("a folder");
        // The system's own reason for a file that cannot be opened (not the
        // Windows wording of the file layer's messages).
        if (std::ifstream probe(path, std::ios::binary); !probe) {
            const int error = errno;
            // An errno of zero means no system reason is known, and the generic text is used
            // instead.
            throw std::runtime_error(error ? std::strerror(error) : "the file cannot be opened");
        }
        // adopt takes ownership of the new object without adding a reference.
        raw = com::Ptr<ILockBytes>::adopt(
            new ZEM::FileLockBytes(ZEM::String::from_utf8(path), STGM_READ | STGM_SHARE_DENY_WRITE, false));
        // Without a TAR entry the file is not a container, and the layout reader is never reached.
        if (ZRV::TarFileIn::scan(raw.get()).empty()) throw std::runtime_error("not a signed container (no TAR entry)");
    } catch (const ZEM::XZEM& e) {
        report.error = "cannot be read: " + utf8(e.description());
        return report;
    } catch (const std::exception& e) {
        report.error = std::string("cannot be read: ") + e.what();
        return report;
    }
    // From here the file counts as readable; every later problem is reported as a failed check,
    // not as report.error.
    report.readable = true;
    com::Ptr<ZRV::MyLockBytes> view;
    try {
        // The reading view throws XZEM for a layout it refuses, and that becomes the layout
        // check's failure.
        view = com::make<ZRV::MyLockBytes>(raw.get(), ZRV::MyLockBytes::Mode::Reading);
    } catch (const ZEM::XZEM& e) {
        report.layout = failed("layout", utf8(e.description()));
        return report;
    }
    // Two entries are version.txt and data.zemcht, and the rest are signatures. Three entries
    // therefore give "1 signature entry".
    report.layout = passed("layout", "version.txt, data.zemcht and " + std::to_string(view->entries().size() - 2) +
                                         " signature entr" + (view->entries().size() == 3 ? "y" : "ies") +
                                         ", each header's checksum right");

    // The document and its own record of its signatures.
    com::Ptr<IStorage> storage;
    ZRV::SignatureHistory record;
    // The storage is opened over the view, that is over data.zemcht inside the container, not over
    // the whole file.
    const HRESULT opened = StgOpenStorageOnILockBytes(view.get(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr,
                                                      0, storage.put());
    if (FAILED(opened) || !storage) {
        report.document = failed("document", "data.zemcht is not a compound file (" + hr_text(opened) + ")");
    } else if (com::Ptr<IStream> s = open_stream(storage.get(), kHistoryStream); !s) {
        // A settings save writes the status record only: its signatures are in the container alone.
        if (settingsFile)
            report.document = passed("document", "a compound file; a settings document keeps no signature record");
        else
            report.document = failed("document", "data.zemcht holds no signature record (ZRVSignatures stream)");
    } else {
        try {
            // The record's headers and history feed build_check_items below. A record that fails
            // to read stays empty.
            record = ZRV::read_history(s.get());
            report.document = passed("document", "a compound file with a signature record of " +
                                                     std::to_string(record.headers.size()) + " signature(s) and " +
                                                     std::to_string(record.history.size()) + " earlier one(s)");
        } catch (const std::exception& e) {
            report.document = failed("document",
                                     std::string("the signature record (ZRVSignatures) cannot be read: ") + e.what());
        }
    }

    // ---- entries
    int count = 0;
    // A failed count call is treated as no entries.
    if (view->GetSignatureCount(&count) != S_OK) count = 0;
    std::vector<ZRV::VerificationEntry> entries;
    std::vector<Bytes> texts;
    for (int i = 0; i < count; ++i) {
        SignatureReport s;
        s.index = i;
        IZEMString* name = nullptr;
        int held = 0;
        const HRESULT info = view->GetSignatureInfo(i, &name, &held);
        if (name) {
            s.entry = utf8(ZEM::String(name));
            name->Release();
        }
        // A non-positive size gives an empty buffer; the data read is skipped and counted as
        // failed.
        Bytes bytes(held > 0 ? static_cast<std::size_t>(held) : 0);
        int copied = 0;
        // GetSignatureData returns a name again, so the variable is cleared first and released
        // afterwards.
        name = nullptr;
        const HRESULT read = held > 0 ? view->GetSignatureData(i, &name, held, bytes.data(), &copied) : E_FAIL;
        if (name) name->Release();
        if (FAILED(info) || FAILED(read) || held <= 0 || copied != held) {
            // The host leaves such an entry out of its check; here it fails.
            s.checks.push_back(failed("read", "signature entry " + std::to_string(i) + " cannot be read whole"));
            report.signatures.push_back(std::move(s));
            continue;
        }
        ZRV::VerificationEntry entry;
        entry.blob = blob_of(bytes);
        view->GetSignatureRanges(i, entry.ranges.put());
        FileRangeDescriptor* d = nullptr;
        if (entry.ranges && SUCCEEDED(entry.ranges->GetRanges(&d)) && d)
            for (auto [first, last] : d->ranges) s.ranges.push_back({first, last});
        report.signatures.push_back(std::move(s));
        entries.push_back(std::move(entry));
        // `entries` and `texts` stay parallel: element k of both belongs to the k-th entry that
        // was read whole.
        texts.push_back(std::move(bytes));
    }
    // The readable entries in order, as the host pairs them with its record.
    std::vector<std::size_t> readable;
    // Only reports without a failed read have no checks yet. readable[k] is therefore the report
    // for entries[k] and texts[k].
    for (std::size_t i = 0; i < report.signatures.size(); ++i)
        if (report.signatures[i].checks.empty()) readable.push_back(i);

    // ---- checks
    std::vector<com::Ptr<IOpaqueSigBlob>> headers, history;
    for (const Bytes& b : record.headers) headers.push_back(blob_of(b));
    for (const Bytes& b : record.history) history.push_back(blob_of(b));
    std::vector<ZRV::CheckItem> items = ZRV::build_check_items(headers, entries, history, settingsFile);
    Server server(options, path);
    // Each kind of check has its own counter: the n-th consistency, signing-key or signature item
    // goes to the n-th readable signature.
    std::size_t consistency = 0, signingKey = 0, signature = 0;
    // A record's header without its entry gets a report of its own.
    auto slot = [&](std::size_t i) -> SignatureReport& {
        // With two readable entries, a third consistency item appends a report with index -1 and
        // makes it readable[2].
        while (readable.size() <= i) {
            SignatureReport missing;
            missing.index = -1;
            missing.entry = "";  // the document's record names a signature the container lacks
            report.signatures.push_back(std::move(missing));
            readable.push_back(report.signatures.size() - 1);
        }
        return report.signatures[readable[i]];
    };
    // Each item gets the state the host's queue would give it; a server
    // check that was not asked for (no --server) does not count against it.
    // `add` puts a check in a report's list and says whether it held.
    auto add = [](std::vector<Check>& to, Check c) {
        // Skipped counts as held, so a server check that was not requested does not fail the item.
        const bool held = !c.failed();
        to.push_back(std::move(c));
        return held;
    };
    auto judge = [](ZRV::CheckItem& item, bool held) { item.state = held ? ZRV::kCheckPassed : ZRV::kCheckFailed; };
    for (ZRV::CheckItem& item : items) {
        switch (item.kind) {
            case ZRV::kConsistencyCheck:
                judge(item,
                      add(slot(consistency++).checks, consistency_check(item.internal.get(), item.external.get())));
                break;
            case ZRV::kSigningKeyCheck:
                judge(item, add(slot(signingKey++).checks, server.check(item.external.get())));
                break;
            case ZRV::kSignatureCheck: {
                auto& checks = slot(signature++).checks;
                bool held = add(checks, cryptographic_check(item.external.get(), item.ranges.get()));
                // The chain is judged only when there is an external blob, and the item holds only
                // if both the cryptographic and chain checks hold.
                if (item.external) held = add(checks, chain_check(item.external.get(), options)) && held;
                judge(item, held);
                break;
            }
            case ZRV::kHistoricalCheck: {
                HistoryReport h;
                // The history number is the part of the item's id after its first 11 characters.
                h.number = std::stoi(utf8(std::u16string_view(item.id).substr(11)));
                if (auto f = Sigilant::ReadDisplayFields(item.internal.get())) {
                    h.name = utf8(f->name);
                    h.login = utf8(f->login);
                    h.purpose = utf8(f->purpose);
                    h.timeStamp = utf8(f->timeStamp);
                }
                // Earlier signatures are checked with the server through their internal blob.
                judge(item, add(h.checks, server.check(item.internal.get())));
                report.history.push_back(std::move(h));
                break;
            }
            default: break;
        }
    }
    // The tally applies the host's rules for which kinds of check a data or settings file needs in
    // order to be acceptable.
    const ZRV::CheckTally tally = ZRV::tally(items, settingsFile);
    std::string summary = utf8(ZRV::summary_text(tally));
    // Every check passed, yet the host would not continue: say which rule.
    if (!tally.acceptable && tally.failed == 0 && tally.items > 0)
        summary += settingsFile ? "A settings file is accepted with signature and signing-key checks only, and no "
                                  "earlier signatures."
                                : "A data file needs a consistency, a signature and a signing-key check.";
    report.verdict = tally.acceptable ? passed("verdict", summary) : failed("verdict", summary);

    // ---- details
    for (std::size_t i = 0; i < texts.size(); ++i) read_details(report.signatures[readable[i]], texts[i]);

    // ---- log
    if (storage) check_log(storage.get(), report);

    // ---- extract
    if (!options.extractDir.empty()) {
        // Each inspected file gets its own folder, named after the file with the same character
        // replacement as the entry names.
        const fs::path dir = fs::path(options.extractDir) / safe_name(fs::path(path).filename().string());
        std::error_code ec;
        fs::create_directories(dir, ec);
        // Entry 1 is the document, following the layout's order of version.txt, then data.zemcht.
        // It is written under the name its kind uses.
        extract_document(*view, view->entries()[1].size, dir / (settingsFile ? "data.zemset" : "data.zemcht"), report);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // Each signature text is written as "<entry name>.txt" and listed only when the write
            // succeeds.
            const fs::path p = dir / (safe_name(report.signatures[readable[i]].entry) + ".txt");
            if (write_file(p, texts[i].data(), texts[i].size())) report.extracted.push_back(p.string());
        }
    }
    return report;
}

}  // namespace zrv_verify
