#include "annalix/eventlog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include <zlib.h>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/Base64.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "annalix/config_analysis.h"
#include "annalix/errors.h"
#include "annalix/event_texts.h"
#include "annalix/html.h"
#include "annalix/resource.h"
#include "framework/compressor.h"
#include "framework/datetime.h"
#include "framework/format.h"
#include "platform/com/guid.h"
#include "framework/hxf.h"
#include "framework/limits.h"
#include "platform/sys/codepage.h"
#include "platform/sys/user.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"

using namespace xercesc;

namespace Annalix {
namespace {

// The internal document type every event text is checked against.
const char16_t kEventDocumentType[] =
    u"<!DOCTYPE event [       <!ELEMENT event (#PCDATA | event-detail)*>       <!ELEMENT event-detail (#PCDATA)>"
    u"       <!ATTLIST event name CDATA #REQUIRED>       <!ATTLIST event-detail name CDATA #REQUIRED>    ]>";
const char16_t kEmptyLogElement[] = u"<audit-log></audit-log>";
// Written after the document type when the stored text uses entities for
// characters that the plain stored form cannot carry; such a text is read
// without the "&" rule.
const char16_t kEscapedMarker[] = u"<?annalix escaped-text?>";

std::u16string_view view(const XMLCh* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Nested entity definitions must not be able to blow a stored log up.
SecurityManager& security() {
    static SecurityManager* s = [] {
        auto* m = new SecurityManager;
        m->setEntityExpansionLimit(1000000);
        return m;
    }();
    return *s;
}

// The parser of stored logs. No log this suite writes declares an entity, and
// one declared by a stranger's log can grow a few hundred stored bytes into
// gigabytes of text; the declaration ends the parse before anything expands.
class StoredLogParser final : public XercesDOMParser {
public:
    void entityDecl(const DTDEntityDecl&, const bool, const bool) override {
        throw XMLParseException(ZEM::String(u"The stored log declares an entity"));
    }
};

void configure(XercesDOMParser& p, bool validate, ErrorHandler* handler) {
    p.setValidationScheme(validate ? XercesDOMParser::Val_Always : XercesDOMParser::Val_Never);
    p.setDoNamespaces(false);
    p.setCreateEntityReferenceNodes(false);
    p.setCreateCommentNodes(false);
    // Stored logs and event texts never refer to outside files.
    p.setDisableDefaultEntityResolution(true);
    p.setSecurityManager(&security());
    if (handler) p.setErrorHandler(handler);
}

std::unique_ptr<XercesDOMParser> make_parser(bool validate, ErrorHandler* handler) {
    auto p = std::make_unique<XercesDOMParser>();
    configure(*p, validate, handler);
    return p;
}

// UTF-16 text parsed from memory.
struct Utf16Source {
    Utf16Source(std::u16string_view text, const XMLCh* id)
        : source(reinterpret_cast<const XMLByte*>(text.data()), text.size() * sizeof(char16_t), id, false) {
        source.setEncoding(XMLUni::fgUTF16LEncodingString);
    }
    MemBufInputSource source;
};

// Runs a parse, turning every failure into the audit log's own.
void run_parse(XercesDOMParser& parser, const InputSource& source) {
    try {
        parser.parse(source);
    } catch (const XMLParseException&) {
        throw;
    } catch (const SAXException& e) {
        throw XMLParseException(ZEM::String(view(e.getMessage())));
    } catch (const OutOfMemoryException&) {
        throw AnnalixMemoryError();
    } catch (const XMLException& e) {
        throw XMLParseException(ZEM::String(view(e.getMessage())));
    } catch (const DOMException& e) {
        throw XMLParseException(ZEM::String(view(e.getMessage())));
    } catch (const std::bad_alloc&) {
        throw AnnalixMemoryError();
    }
}

bool only_text(const DOMNode* n) {
    for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling())
        if (c->getNodeType() != DOMNode::TEXT_NODE && c->getNodeType() != DOMNode::CDATA_SECTION_NODE) return false;
    return true;
}

bool attributes_within(const DOMElement* e, std::initializer_list<std::u16string_view> allowed,
                       std::initializer_list<std::u16string_view> required) {
    const DOMNamedNodeMap* attrs = e->getAttributes();
    for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
        std::u16string_view name = view(attrs->item(i)->getNodeName());
        bool ok = false;
        for (auto a : allowed) ok = ok || a == name;
        if (!ok) return false;
    }
    for (auto r : required)
        if (!e->getAttributeNode(std::u16string(r).c_str())) return false;
    return true;
}

bool blank(const DOMNode* n) {
    const XMLCh* v = n->getNodeValue();
    return n->getNodeType() == DOMNode::TEXT_NODE && (!v || XMLChar1_0::isAllSpaces(v, XMLString::stringLen(v)));
}

bool named(const DOMNode* n, std::u16string_view name) {
    return n->getNodeType() == DOMNode::ELEMENT_NODE && view(n->getNodeName()) == name;
}

bool has_audit_log_root(const DOMDocument* doc) {
    const DOMElement* root = doc ? doc->getDocumentElement() : nullptr;
    return root && named(root, u"audit-log");
}

// The tree of a stored text in the current form, which this extension can
// keep, store and read again.
bool is_audit_log(const DOMDocument* doc) {
    if (!has_audit_log_root(doc)) return false;
    const DOMElement* root = doc->getDocumentElement();
    if (!attributes_within(root, {}, {})) return false;
    for (const DOMNode* s = root->getFirstChild(); s; s = s->getNextSibling()) {
        if (blank(s)) continue;
        if (!named(s, u"session") || !attributes_within(static_cast<const DOMElement*>(s), {u"name", u"time"},
                                                        {u"name", u"time"}))
            return false;
        int events = 0;
        for (const DOMNode* e = s->getFirstChild(); e; e = e->getNextSibling()) {
            if (blank(e)) continue;
            if (!named(e, u"event") ||
                !attributes_within(static_cast<const DOMElement*>(e),
                                   {u"name", u"time", u"guid", u"bytes-before-signature"}, {u"name", u"time"}))
                return false;
            ++events;
            for (const DOMNode* c = e->getFirstChild(); c; c = c->getNextSibling()) {
                auto t = c->getNodeType();
                if (t == DOMNode::TEXT_NODE || t == DOMNode::CDATA_SECTION_NODE) continue;
                if (!named(c, u"event-detail") ||
                    !attributes_within(static_cast<const DOMElement*>(c), {u"name"}, {u"name"}) || !only_text(c))
                    return false;
            }
        }
        if (events == 0) return false;
    }
    return true;
}

// ---- The stored form ----

bool is_xml_char(std::u16string_view t, std::size_t i, std::size_t& width) {
    char16_t c = t[i];
    width = 1;
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
            width = 2;
            return true;
        }
        return false;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c < 0x20) return c == u'\t' || c == u'\n' || c == u'\r';
    return c != 0xFFFE && c != 0xFFFF;
}

bool has_foreign_chars(std::u16string_view t) {
    for (std::size_t i = 0, w = 1; i < t.size(); i += w)
        if (!is_xml_char(t, i, w)) return true;
    return false;
}

// Whether the plain stored form (values unescaped, only "&" restored on
// reading) would not read back as this tree.
bool needs_escaping(const DOMNode* n) {
    switch (n->getNodeType()) {
        case DOMNode::TEXT_NODE: {
            std::u16string_view v = view(n->getNodeValue());
            // A carriage return would come back as a line feed.
            return v.find_first_of(u"<\r") != v.npos || v.find(u"]]>") != v.npos || has_foreign_chars(v);
        }
        case DOMNode::CDATA_SECTION_NODE: {
            std::u16string_view v = view(n->getNodeValue());
            return v.find(u"]]>") != v.npos || has_foreign_chars(v);
        }
        case DOMNode::ELEMENT_NODE: {
            const DOMNamedNodeMap* attrs = n->getAttributes();
            for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
                std::u16string_view v = view(attrs->item(i)->getNodeValue());
                // Attribute-value normalisation makes every tab, line feed and
                // carriage return written as it is a blank.
                if (v.find_first_of(u"<\"\t\n\r") != v.npos || has_foreign_chars(v)) return true;
            }
            break;
        }
        default: break;
    }
    for (const DOMNode* c = n->getFirstChild(); c; c = c->getNextSibling())
        if (needs_escaping(c)) return true;
    return false;
}

// Entities for markup characters, character references for what attribute
// normalisation or line-end handling would change, U+FFFD for characters
// XML cannot carry at all.
std::u16string escape_stored(std::u16string_view t, bool attribute) {
    std::u16string r;
    r.reserve(t.size());
    for (std::size_t i = 0, w = 1; i < t.size(); i += w) {
        if (!is_xml_char(t, i, w)) {
            r += u'\uFFFD';
            continue;
        }
        char16_t c = t[i];
        switch (c) {
            case u'&': r += u"&amp;"; break;
            case u'<': r += u"&lt;"; break;
            case u'>': r += u"&gt;"; break;
            case u'\r': r += u"&#13;"; break;
            case u'"': r += attribute ? u"&quot;" : u"\""; break;
            case u'\t': r += attribute ? u"&#9;" : u"\t"; break;
            case u'\n': r += attribute ? u"&#10;" : u"\n"; break;
            default: r.append(t.substr(i, w));
        }
    }
    return r;
}

class StorageSerializer final : public Serializer {
public:
    StorageSerializer(StreamCompressor& out, std::uint32_t total, bool escaped)
        : Serializer(1024, total, true), out_(out), escaped_(escaped) {}

protected:
    void header() override {
        Serializer::header();
        if (escaped_) Write(kEscapedMarker);
    }
    void start_element(const DOMElement* e) override {
        if (!escaped_) return Serializer::start_element(e);
        Write(u"<");
        Write(view(e->getTagName()));
        const DOMNamedNodeMap* attrs = e->getAttributes();
        for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
            Write(u" ");
            Write(view(attrs->item(i)->getNodeName()));
            Write(u"=\"");
            Write(escape_stored(view(attrs->item(i)->getNodeValue()), true));
            Write(u"\"");
        }
        Write(u">");
    }
    void text(std::u16string_view t) override { escaped_ ? Write(escape_stored(t, false)) : Write(t); }
    void cdata(std::u16string_view t) override {
        if (!escaped_) return Serializer::cdata(t);
        std::u16string safe;
        for (std::size_t i = 0, w = 1; i < t.size(); i += w)
            safe.append(is_xml_char(t, i, w) ? t.substr(i, w) : u"\uFFFD");
        // A "]]>" inside is split over two sections.
        for (std::size_t at; (at = safe.find(u"]]>")) != safe.npos;) safe.replace(at, 3, u"]]]]><![CDATA[>");
        Serializer::cdata(safe);
    }
    void flush(std::u16string_view chunk) override {
        ZEM::write_wide_string_record(out_.stream(), chunk);
        out_.flush();
    }

private:
    StreamCompressor& out_;
    bool escaped_;
};

ui::HWND main_window() {
    void* w = nullptr;
    if (IHXFApplication* app = Hxf::application()) app->GetMainWindow(&w);
    return static_cast<ui::HWND>(w);
}

ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

// The class GUIDs whose host identifiers senders use.
const GUID* const kSenderClasses[] = {&guids::GUID_AnnalixDocClass, &guids::GUID_ZRVDocClass,
                                      &guids::GUID_SettingsLogSender};

ZEM::String sender_guid_text(DWORD sender) {
    // The host's registry knows every number it gave; the fixed senders are known here without a host.
    if (auto lookup = com::Ptr<IUnknown>(Hxf::guid_registry()).query<IHXFGuidLookup>()) {
        GUID g{};
        if (SUCCEEDED(lookup->GetGuid(sender >> 16, &g))) return ZEM::String(com::guid_registry_text(g));
    }
    for (const GUID* g : kSenderClasses)
        if (HostId id = Hxf::host_id(*g); id && id == (sender & 0xFFFF0000u)) return ZEM::String(com::guid_registry_text(*g));
    return {};
}

// The legacy form's C deflated bytes, inflated slice by slice so that memory
// follows what really inflates, not the counts the stream states. The text is
// what the deflate stream gives up to its end, or up to the last of the C
// bytes when it does not end there; more than `limit` bytes is refused.
std::vector<Bytef> inflate_legacy(ZEM::BinIStream& in, std::uint32_t packed, std::size_t limit) {
    constexpr std::size_t kSlice = 64 << 10;
    struct Inflater {
        z_stream zs{};
        ~Inflater() { inflateEnd(&zs); }  // harmless on a stream never set up
    } z;
    if (int r = inflateInit(&z.zs); r != Z_OK) {
        if (r == Z_MEM_ERROR) throw AnnalixMemoryError();
        throw XMLParseException(ZEM::String(u"The stored log cannot be decompressed"));
    }
    std::vector<Bytef> input(std::min<std::size_t>(kSlice, packed));
    std::vector<Bytef> output;
    std::size_t produced = 0;
    int r = Z_OK;
    for (std::size_t left = packed; left > 0 && r != Z_STREAM_END;) {
        std::size_t n = std::min(kSlice, left);
        if (!in.read_bytes(input.data(), n)) throw XMLParseException(ZEM::String(u"The stored log ends early"));
        left -= n;
        z.zs.next_in = input.data();
        z.zs.avail_in = static_cast<uInt>(n);
        do {
            // Room for one byte beyond the limit tells a text that fits from one
            // that does not; the buffer doubles, but never past that room.
            if (produced == output.size()) {
                std::size_t room = std::min(output.size() + kSlice, limit + 1);
                if (room > output.capacity())
                    output.reserve(std::min(std::max(room, 2 * output.capacity()), limit + 1));
                output.resize(room);
            }
            z.zs.next_out = output.data() + produced;
            z.zs.avail_out = static_cast<uInt>(output.size() - produced);
            r = inflate(&z.zs, Z_NO_FLUSH);
            produced = output.size() - z.zs.avail_out;
            if (produced > limit)
                throw XMLParseException(ZEM::String(u"The stored log is longer than it states or than any audit log"));
            if (r == Z_MEM_ERROR) throw AnnalixMemoryError();
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                throw XMLParseException(ZEM::String(u"The stored log cannot be decompressed"));
            // Z_BUF_ERROR: nothing more without further input.
        } while (r == Z_OK && (z.zs.avail_in > 0 || z.zs.avail_out == 0));
    }
    output.resize(produced);
    return output;
}

// C1_CNTRL without C1_SPACE.
bool non_printable(char16_t c) {
    if (c < 0x20) return c < 0x09 || c > 0x0D;
    return c >= 0x7F && c <= 0x9F && c != 0x85;
}

}  // namespace

ZEM::String time_now() { return ZEM::String(ZEM::DateTime::now().text().c_str(), 0); }

ZEM::String user_account() {
    char16_t b[256];
    ULONG n = 256;
    if (!sys::GetUserNameExW(sys::NameSamCompatible, b, &n)) return {};
    std::u16string_view sam(b, n);
    auto slash = sam.rfind(u'\\');
    if (slash == sam.npos || slash + 1 == sam.size()) return ZEM::String(sam);
    return ZEM::String(sam.substr(slash + 1));
}

std::u16string escape_ampersands(std::u16string_view t) {
    static constexpr std::u16string_view kOpen = u"<![CDATA[";
    std::u16string r;
    r.reserve(t.size() + t.size() / 16);
    std::size_t matched = 0;
    for (std::size_t i = 0; i < t.size();) {
        char16_t c = t[i];
        if (c == kOpen[matched]) {
            if (++matched == kOpen.size()) {
                // Inside a section nothing changes, up to and with its end.
                std::size_t end = t.find(u"]]>", i + 1);
                if (end == t.npos) {
                    r.append(t.substr(i));
                    return r;
                }
                r.append(t.substr(i, end + 3 - i));
                i = end + 3;
                matched = 0;
                continue;
            }
        } else {
            matched = 0;
        }
        r += c;
        if (c == u'&') r += u"amp;";
        ++i;
    }
    return r;
}

std::u16string read_records(IStream* stream) {
    StreamDecompressor in(stream);
    std::u16string text;
    for (;;) {
        try {
            // The records together may not hold more than any log this suite reads.
            ZEM::String record = in.read_wide_string(ZEM::limits::kMaxAuditLogChars - text.size());
            text.append(record.view());
        } catch (const ZEM::StreamCompressorEOFException&) {
            return text;
        } catch (const std::length_error&) {
            throw XMLParseException(ZEM::String(u"The stored log is longer than any audit log"));
        }
    }
}

// ---- EventLog ----

EventLog::EventLog(Doc* owner) : owner_(owner) { CreateEmptyLog(); }

EventLog::~EventLog() = default;

void EventLog::adopt(std::unique_ptr<XercesDOMParser> parser, bool count) {
    // One count for all logs: a log that takes the place of another in memory
    // never shows a generation the other had.
    static std::atomic<std::uint64_t> trees{0};
    parser_ = std::move(parser);
    tree_ = parser_->getDocument();
    generation_ = ++trees;
    session_ = nullptr;
    counter_.reset();
    if (count) counter_.add(root());
}

void EventLog::CreateEmptyLog() {
    std::u16string text = std::u16string(kXmlDeclaration) + kLogDocumentType + kEmptyLogElement;
    auto parser = make_parser(false, nullptr);
    Utf16Source src(text, u"audit-log");
    run_parse(*parser, src.source);
    if (!parser->getDocument() || !parser->getDocument()->getDocumentElement()) throw AnnalixMemoryError();
    adopt(std::move(parser), false);
}

void EventLog::BeginSession(const ZEM::String& name, const ZEM::String& time) {
    ZEM::String full = name;
    if (ZEM::String account = user_account(); !account.empty()) full = full + std::u16string_view(u" (") + account + std::u16string_view(u")");
    DOMElement* session = tree_->createElement(u"session");
    session->setAttribute(u"name", full.c_str());
    session->setAttribute(u"time", time.c_str());
    root()->appendChild(session);
    counter_.add(session);
    session_ = session;
    if (view_) ui::SendMessageW(view_, kViewNewSession, reinterpret_cast<ui::WPARAM>(session), 0);
}

void EventLog::AppendEvent(DOMDocumentFragment* fragment) {
    if (!fragment || !session_) return;
    DOMNode* event = fragment->getFirstChild();
    session_->appendChild(fragment);
    counter_.add(event);
    if (view_) ui::SendMessageW(view_, kViewNewEvent, reinterpret_cast<ui::WPARAM>(event), 0);
}

void EventLog::AddEvent(const ZEM::String& eventText, const ZEM::String& time, DWORD sender) {
    if (!session_) return;
    DOMDocumentFragment* fragment = nullptr;
    try {
        std::u16string full = std::u16string(kXmlDeclaration) + kEventDocumentType;
        full += eventText.view();
        MyHandler handler;
        auto parser = make_parser(true, &handler);
        Utf16Source src(full, u"event");
        run_parse(*parser, src.source);
        for (char16_t c : eventText.view())
            if (non_printable(c)) throw XMLParseException(ZEM::String(u"Event contains nonprintable characters"));
        DOMElement* event = parser->getDocument() ? parser->getDocument()->getDocumentElement() : nullptr;
        if (!event) throw XMLParseException(ZEM::String(u"Audit Log received an empty event"));
        event->setAttribute(u"time", time.c_str());
        if (sender > 0xFFFF)
            if (ZEM::String guid = sender_guid_text(sender); !guid.empty()) event->setAttribute(u"guid", guid.c_str());
        fragment = tree_->createDocumentFragment();
        fragment->appendChild(tree_->importNode(event, true));
    } catch (const XMLParseException& e) {
        // The sender is not told; the log keeps what it sent, encoded.
        AppendInvalidEvent(e.description().view(),
                           eventText.empty() ? std::u16string_view(u"Audit Log received an empty event") : eventText.view(),
                           time);
        return;
    }
    AppendEvent(fragment);
}

void EventLog::AppendInvalidEvent(std::u16string_view reason, std::u16string_view refused, const ZEM::String& time) {
    std::u16string why = std::u16string(reason) + u"\r\n\r\n" + std::u16string(refused);
    std::string bytes;
    for (char16_t c : why) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    bytes += std::string(2, '\0');
    XMLSize_t length = 0;
    XMLByte* encoded = Base64::encode(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), &length);
    std::u16string base64 = encoded ? std::u16string(encoded, encoded + length) : std::u16string();
    XMLPlatformUtils::fgMemoryManager->deallocate(encoded);
    DOMDocumentFragment* fragment = tree_->createDocumentFragment();
    DOMElement* invalid = tree_->createElement(u"event");
    invalid->setAttribute(u"name", u"Invalid Event");
    invalid->setAttribute(u"time", time.c_str());
    invalid->appendChild(tree_->createCDATASection(base64.c_str()));
    fragment->appendChild(invalid);
    AppendEvent(fragment);
}

void EventLog::add_information_events(const ZEM::String& time) {
    AddConfigurationInformation(time);
    AddEvent(user_information_event(), time, 0);
    AddEvent(plain_event(u"Environment Information", environment_information(environment_owner()).view()), time, 0);
}

void EventLog::AddConfigurationInformation(const ZEM::String& time, std::u16string_view filter) {
    if (!session_) return;
    std::u16string configuration;
    if (auto host = com::Ptr<IHXFApplication>(Hxf::application()).query<IHXFHardwareConfiguration>()) {
        com::Bstr type, document;
        host->GetConfigurationDocType(type.put());
        host->GetConfigurationDocument(document.put());
        configuration = std::u16string(type.view()) + std::u16string(document.view());
    }
    try {
        MyHandler handler;
        auto parser = make_parser(true, &handler);
        std::u16string full = std::u16string(kXmlDeclaration) + configuration;
        Utf16Source src(full, u"configuration");
        run_parse(*parser, src.source);
        DOMDocument* parsed = parser->getDocument();
        DOMElement* root = parsed ? parsed->getDocumentElement() : nullptr;
        if (!root) throw XMLParseException(ZEM::String(u"The configuration has no document element"));
        DOMElement* event = parsed->createElement(u"event");
        event->setAttribute(u"name", u"Configuration Information");
        event->setAttribute(u"time", time.c_str());
        for (DOMNode* c = root->getFirstChild(); c; c = c->getNextSibling()) {
            if (c->getNodeType() != DOMNode::ELEMENT_NODE) continue;
            if (!filter.empty() && view(c->getNodeName()) != filter) continue;
            DOMElement* detail = parsed->createElement(u"event-detail");
            detail->setAttribute(u"name", c->getNodeName());
            if (DOMNode* first = c->getFirstChild(); first && first->getNodeType() == DOMNode::CDATA_SECTION_NODE)
                detail->appendChild(c->removeChild(first));
            event->appendChild(detail);
        }
        DOMDocumentFragment* fragment = tree_->createDocumentFragment();
        fragment->appendChild(tree_->importNode(event, true));
        AppendEvent(fragment);
    } catch (const XMLParseException& e) {
        AppendInvalidEvent(e.description().view(), configuration, time);
    }
}

void EventLog::parse_stored(const InputSource& source, StoredForm form) {
    MyHandler handler;
    auto parser = std::make_unique<StoredLogParser>();
    configure(*parser, true, &handler);
    run_parse(*parser, source);
    // A legacy log brought its own declaration, and the validating parser has
    // held the log to it: what that declaration allows (sessions without
    // events, attributes of its own) is the log as it was kept.
    bool fits = form == StoredForm::Legacy ? has_audit_log_root(parser->getDocument())
                                           : is_audit_log(parser->getDocument());
    if (!fits) throw XMLParseException(ZEM::String(u"The stored text is not an audit log"));
    adopt(std::move(parser), true);
}

void EventLog::LoadText(std::u16string_view stored) {
    stored = stored.substr(0, stored.find(u'\0'));
    std::u16string header = std::u16string(kXmlDeclaration) + kLogDocumentType;
    // Every log of this form starts with the one declaration. A text that brings
    // its own could declare entities, and the "&" rule below does not stop their
    // references (a "<![CDATA[" in a comment turns it off).
    if (stored.substr(0, header.size()) != header)
        throw XMLParseException(ZEM::String(u"The stored text does not start with the audit log's declaration"));
    std::u16string escapedHeader = header + kEscapedMarker;
    std::u16string text = stored.substr(0, escapedHeader.size()) == escapedHeader ? std::u16string(stored)
                                                                                   : escape_ampersands(stored);
    // A log without sessions is kept as such, though its document type asks for one.
    if (text == header + kEmptyLogElement || text == escapedHeader + kEmptyLogElement) {
        CreateEmptyLog();
        return;
    }
    Utf16Source src(text, u"audit-log");
    parse_stored(src.source, StoredForm::Text);
}

void EventLog::LoadCompressedXml(ZEM::BinIStream& in) {
    std::uint32_t expanded = in.read_u32();
    std::uint32_t packed = in.read_u32();
    if (!in.good()) throw XMLParseException(ZEM::String(u"The stored log ends early"));
    try {
        std::vector<Bytef> text =
            inflate_legacy(in, packed, std::min<std::size_t>(expanded, ZEM::limits::kMaxAuditLogBytes));
        MemBufInputSource src(text.data(), text.size(), u"audit-log", false);
        parse_stored(src, StoredForm::Legacy);
    } catch (const std::bad_alloc&) {
        throw AnnalixMemoryError();
    }
}

void EventLog::SaveTo(IStream* stream) {
    // A legacy log may hold what its own declaration allowed and the stored
    // form does not (sessions without events, attributes of its own). Storing
    // it would write a file that can never be opened again, so the save is
    // refused and the file it came from stays as it is.
    if (!is_audit_log(tree_))
        throw ZEM::XZEM(ZEM::String(u"The audit log holds entries of an older form that cannot be stored again; the "
                                    u"document cannot be saved."),
                        ZEM::ZEM_E_GENERAL);
    StreamCompressor out(stream);
    StorageSerializer writer(out, counter_.count(), needs_escaping(root()));
    writer.Serialize(root());
}

void EventLog::CopyFrom(const EventLog& other) {
    CreateEmptyLog();
    DOMNode* copy = tree_->importNode(other.root(), true);
    tree_->replaceChild(copy, root());
    counter_.reset();
    counter_.add(root());
}

ZEM::String EventLog::GetLastSignatureText() const {
    DOMNodeList* events = tree_ ? tree_->getElementsByTagName(u"event") : nullptr;
    for (XMLSize_t i = events ? events->getLength() : 0; i > 0; --i) {
        auto* e = static_cast<DOMElement*>(events->item(i - 1));
        if (view(e->getAttribute(u"name")) == u"Sign") return ZEM::String(view(e->getTextContent()));
    }
    return {};
}

EventLog::ExportResult EventLog::Export(const ZEM::String& fileName, int format, int purpose) {
    if (format < 0 || format > 2) return ExportResult::NotOffered;
    ui::HWND owner = main_window();
    ExportResult result = ExportResult::Written;
    int error = 0;
    {
        std::unique_ptr<FileSerializer> writer = make_export_writer(owner, fileName, counter_.count(), format, purpose);
        FileSerializer& out = *writer;
        error = errno;
        if (out.opened()) {
            out.Serialize(root());
            error = 0;
        }
        try {
            out.Finish();
        } catch (const FileSerializerException&) {
            if (purpose != 0) throw FileSerializerException(u"Printing canceled");
            return ExportResult::Canceled;
        }
        if (!out.opened() && !out.write_failed() && error) result = ExportResult::NotOpened;
        if (out.write_failed()) {
            result = ExportResult::WriteFailed;
            error = errno;
        }
    }
    if (result != ExportResult::Written) {
        // Nobody would learn otherwise that the file was not written.
        ZEM::OFormatStringStream message(text(ids::kExportFailed));
        message << fileName << (error ? u"\n" + sys::utf8_to_utf16(std::strerror(error)) : std::u16string());
        ui::MessageBoxW(owner, message.str().c_str(), text(ids::kCaptionAuditLog).c_str(), ui::MB_ICONEXCLAMATION);
    }
    return result;
}

// ---- EventLog2 ----

EventLog2::EventLog2(Doc* owner) : EventLog(owner), settings_(std::make_unique<EventLog>(owner)) {}

EventLog2::~EventLog2() = default;

ui::HWND EventLog2::environment_owner() const { return main_window(); }

void EventLog2::StartSession(const ZEM::String& name) {
    ZEM::String time = time_now();
    for (EventLog* log : {static_cast<EventLog*>(this), settings_.get()}) {
        log->BeginSession(name, time);
        log->add_information_events(time);
    }
}

void EventLog2::ReplaceWithText(std::u16string_view text) {
    settings_->LoadText(text);
    CopyFrom(*settings_);
}

// ---- PendingEventQueue ----

void PendingEventQueue::push(IHXFDocument* document, Item item) {
    for (Entry& e : entries_)
        if (e.document.get() == document) {
            e.items.push_back(std::move(item));
            return;
        }
    entries_.push_back({com::Ptr<IHXFDocument>(document), {}});
    entries_.back().items.push_back(std::move(item));
}

bool PendingEventQueue::pop(IHXFDocument* document, Item& out) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->document.get() != document) continue;
        out = std::move(it->items.front());
        it->items.pop_front();
        // An empty entry lets go of its document.
        if (it->items.empty()) entries_.erase(it);
        return true;
    }
    return false;
}

std::size_t PendingEventQueue::size(IHXFDocument* document) const {
    for (const Entry& e : entries_)
        if (e.document.get() == document) return e.items.size();
    return 0;
}

}  // namespace Annalix
