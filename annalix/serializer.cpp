/*
 * Walks a DOM tree depth-first and turns each element, attribute and text node into UTF-16 text
 * through virtual hooks, collecting it in a fixed-size buffer that is handed to flush whenever it
 * fills and at the end. FileSerializer sends each flushed chunk to a UTF-8 file or to in-memory
 * text, and moves a cancelable ProgressDialog on every chunk. XMLFileSerializer writes attributes
 * as indented child elements and shows times in the locale's format. Callers run Serialize and
 * then Finish, which throws FileSerializerException after a cancel; if Finish is never called, the
 * destructor removes the file.
 */
#include "annalix/serializer.h"

#include <cstring>
#include <ctime>

#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLString.hpp>

#include "annalix/errors.h"
#include "annalix/progress_dialog.h"
#include "platform/sys/clock.h"
#include "platform/sys/codepage.h"

using namespace xercesc;

namespace Annalix {

const char16_t kXmlDeclaration[] = u"<?xml version=\"1.0\"?>";
// The base header writes this inline DTD, which describes the attribute form of the log that the
// base start_element produces.
const char16_t kLogDocumentType[] =
    u"<!DOCTYPE audit-log [  <!ELEMENT audit-log (session+)>  <!ELEMENT session (event+)>  "
    u"<!ELEMENT event (#PCDATA | event-detail)*>  <!ELEMENT event-detail (#PCDATA)>  "
    u"<!ATTLIST session name CDATA #REQUIRED>  <!ATTLIST session time CDATA #REQUIRED>  "
    u"<!ATTLIST event name CDATA #REQUIRED>  <!ATTLIST event time CDATA #REQUIRED>  "
    u"<!ATTLIST event guid CDATA #IMPLIED>  <!ATTLIST event bytes-before-signature CDATA #IMPLIED>  "
    u"<!ATTLIST event-detail name CDATA #REQUIRED> ]>";

namespace {

// A null XMLCh pointer becomes an empty view, so callers need no null checks.
std::u16string_view view(const XMLCh* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Used to hold back a pair's first half that falls at the end of a chunk.
bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// Characters XML 1.0 cannot carry at all become U+FFFD in the export.
std::u16string xml_chars_only(std::u16string_view t) {
    // Replaces units in place on a copy: U+0001 becomes U+FFFD, while tab, LF and CR are kept;
    // surrogates are left alone.
    std::u16string r(t);
    for (char16_t& c : r)
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
    return r;
}

}  // namespace

std::u16string time_display_text(std::u16string_view stored) {
    // year - month - day blank hour : minute : second . fraction; the zone after the fraction is ignored.
    static constexpr char16_t kSeparators[] = u"-- ::.";
    // Year, month, day, hour, minute, second and fraction; the fraction is parsed only so that its
    // digits are consumed.
    int fields[7] = {};
    std::size_t i = 0;
    for (int f = 0; f < 7; ++f) {
        std::size_t start = i;
        // At most 9 digits per field, so the value stays below 1,000,000,000 and fits in an int.
        while (i < stored.size() && stored[i] >= u'0' && stored[i] <= u'9' && i - start < 9)
            fields[f] = fields[f] * 10 + (stored[i++] - u'0');
        // A field with no digits means the text is not in the stored form, so it is returned as it
        // came.
        if (i == start) return std::u16string(stored);
        if (f < 6) {
            // Only the first six fields need a separator after them; anything following the
            // fraction is never looked at.
            if (i >= stored.size() || stored[i] != kSeparators[f]) return std::u16string(stored);
            ++i;
        }
    }
    std::tm tm{};
    tm.tm_year = fields[0] - 1900;
    tm.tm_mon = fields[1] - 1;
    tm.tm_mday = fields[2];
    tm.tm_hour = fields[3];
    tm.tm_min = fields[4];
    tm.tm_sec = fields[5];
    // A second of 60 is accepted as a leap second; day 31 passes for every month.
    if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return std::u16string(stored);
    // timegm works on a copy because it normalizes its argument; only the weekday and day of year
    // are taken from it, so the fields shown stay as stored.
    std::tm norm = tm;
    timegm(&norm);
    tm.tm_wday = norm.tm_wday;
    tm.tm_yday = norm.tm_yday;
    // The locale functions return narrow text in the ANSI code page, which is widened here.
    return sys::narrow_to_wide(sys::CP_ACP, sys::locale_date_text(tm) + " " + sys::locale_time_text(tm));
}

// ---- Serializer ----

Serializer::Serializer(std::uint32_t capacity, std::uint32_t total, bool allAttributes)
    : total_(total), capacity_(capacity < 2 ? 2 : capacity), buffer_(new char16_t[capacity_]),
      allAttributes_(allAttributes) {
    // The capacity is at least 2, so one unit plus the terminating NUL always fits; the buffer is
    // kept NUL-terminated after every change.
    buffer_[0] = 0;
}

Serializer::~Serializer() = default;

// The tree's text is flushed before the trailer runs, so the trailer arrives in its own chunk
// after all of the content.
void Serializer::Serialize(const DOMNode* root) {
    header();
    Walk(root);
    FlushBuffer();
    trailer();
    FlushBuffer();
}

void Serializer::Walk(const DOMNode* node) {
    if (!node) return;
    switch (node->getNodeType()) {
        case DOMNode::TEXT_NODE:
        case DOMNode::CDATA_SECTION_NODE: {
            const XMLCh* v = node->getNodeValue();
            XMLSize_t n = v ? XMLString::stringLen(v) : 0;
            // Whitespace-only text is dropped, so the source document's indentation is never
            // copied into the output.
            if (n == 0 || XMLChar1_0::isAllSpaces(v, n)) return;
            if (node->getNodeType() == DOMNode::TEXT_NODE)
                text(std::u16string_view(v, n));
            else
                cdata(std::u16string_view(v, n));
            return;
        }
        case DOMNode::COMMENT_NODE:
        case DOMNode::PROCESSING_INSTRUCTION_NODE:
        case DOMNode::DOCUMENT_TYPE_NODE: return;  // never part of a log's content
        default: break;
    }
    // Reaching stop_ ends the whole walk: stopReached_ stops the sibling loops all the way up the
    // recursion, and the stop node itself is not written.
    if (node == stop_) {
        stopReached_ = true;
        return;
    }
    auto* element = node->getNodeType() == DOMNode::ELEMENT_NODE ? static_cast<const DOMElement*>(node) : nullptr;
    if (element) {
        start_element(element);
        // depth_ counts the open elements and drives indentation; start_element sees the depth
        // before it is raised, and end_element sees it after it is lowered.
        ++depth_;
    }
    for (const DOMNode* c = node->getFirstChild(); c && !stopReached_; c = c->getNextSibling()) Walk(c);
    if (element) {
        --depth_;
        end_element(element);
    }
}

void Serializer::Write(std::u16string_view t) {
    // One slot is kept for the NUL. Example: with capacity 128, 120 held and 20 units to write, 7
    // units fill the buffer to 127 and are flushed, and the other 13 start the next buffer.
    while (t.size() > capacity_ - held_ - 1) {
        std::size_t n = capacity_ - held_ - 1;
        std::memcpy(buffer_.get() + held_, t.data(), n * sizeof(char16_t));
        held_ += static_cast<std::uint32_t>(n);
        buffer_[held_] = 0;
        std::u16string_view chunk(buffer_.get(), held_);
        held_ = 0;
        flush(chunk);
        t.remove_prefix(n);
    }
    std::memcpy(buffer_.get() + held_, t.data(), t.size() * sizeof(char16_t));
    held_ += static_cast<std::uint32_t>(t.size());
    buffer_[held_] = 0;
}

void Serializer::FlushBuffer() {
    // An empty buffer is never flushed from here.
    if (held_ == 0) return;
    std::u16string_view chunk(buffer_.get(), held_);
    held_ = 0;
    flush(chunk);
}

void Serializer::header() {
    Write(kXmlDeclaration);
    Write(kLogDocumentType);
}

// Unless allAttributes_ is set, session and event keep only name and time and event-detail keeps
// only name, so guid and bytes-before-signature are dropped.
bool Serializer::passes(const DOMElement* e, const DOMAttr* a) const {
    if (allAttributes_) return true;
    std::u16string_view tag = view(e->getTagName()), name = view(a->getName());
    if (tag == u"session" || tag == u"event") return name == u"name" || name == u"time";
    if (tag == u"event-detail") return name == u"name";
    return true;
}

void Serializer::start_element(const DOMElement* e) {
    Write(u"<");
    Write(view(e->getTagName()));
    if (const DOMNamedNodeMap* attrs = e->getAttributes()) {
        for (XMLSize_t i = 0; i < attrs->getLength(); ++i) {
            auto* a = static_cast<const DOMAttr*>(attrs->item(i));
            if (!passes(e, a)) continue;
            Write(u" ");
            Write(view(a->getName()));
            Write(u"=\"");
            // The base form writes attribute values exactly as the DOM holds them.
            Write(view(a->getValue()));
            Write(u"\"");
        }
    }
    Write(u">");
}

void Serializer::end_element(const DOMElement* e) {
    Write(u"</");
    Write(view(e->getTagName()));
    Write(u">");
}

void Serializer::text(std::u16string_view t) { Write(t); }

void Serializer::cdata(std::u16string_view t) {
    Write(u"<![CDATA[");
    Write(t);
    Write(u"]]>");
}

// ---- TreeSizeCounter ----

void TreeSizeCounter::add(const DOMNode* node) {
    // Only the tree is walked, without the header or trailer.
    Walk(node);
    FlushBuffer();
}

// ---- FileSerializer ----

FileSerializer::FileSerializer(ui::HWND owner, const ZEM::String& fileName, std::uint32_t total,
                               const ZEM::String& caption)
    : Serializer(128, total, false), fileName_(fileName) {
    // The dialog, with Cancel enabled, is made before the file is opened.
    progress_ = std::make_unique<ProgressDialog>(owner, true);
    progress_->SetCaption(caption);
    // An empty name opens no file, so flush collects the text in textOut_ instead.
    if (!fileName_.empty()) file_ = std::fopen(fileName_.utf8().c_str(), "wb");
}

FileSerializer::FileSerializer(std::uint32_t total) : Serializer(128, total, false) {}

FileSerializer::~FileSerializer() {
    // Left without Finish (a failure on the way): an incomplete file is no export.
    if (file_) {
        std::fclose(file_);
        std::remove(fileName_.utf8().c_str());
    }
}

void FileSerializer::indentation() {
    // Tabs are written in runs of at most 64: a depth of 70 writes 64 and then 6.
    static const std::u16string tabs(64, u'\t');
    for (std::uint32_t left = depth_; left > 0;) {
        std::uint32_t n = left < tabs.size() ? left : static_cast<std::uint32_t>(tabs.size());
        Write(std::u16string_view(tabs.data(), n));
        left -= n;
    }
}

void FileSerializer::flush(std::u16string_view chunk) {
    // Once canceled, later chunks are dropped without being counted or written.
    if (canceled_) return;
    written_ += static_cast<std::uint32_t>(chunk.size());
    // The percent is the share of units written so far out of total_: 50 of 200 gives 25. A total_
    // of zero shows 100.
    double percent = total_ ? static_cast<double>(written_) / total_ * 100.0 : 100.0;
    // SetProgress lets waiting messages through; a false result means Cancel was pressed.
    if (progress_ && !progress_->SetProgress(percent)) {
        canceled_ = true;
        return;
    }
    // A named file that could not be opened receives nothing.
    if (file_)
        write_utf8(chunk);
    else if (fileName_.empty())
        textOut_.append(chunk);
}

void FileSerializer::write_utf8(std::u16string_view units) {
    // A pair split between two chunks is put together again before conversion.
    std::u16string whole;
    if (pendingHigh_) whole += pendingHigh_;
    pendingHigh_ = 0;
    whole.append(units);
    // A trailing high surrogate waits for its low half in the next chunk.
    if (!whole.empty() && is_high_surrogate(whole.back())) {
        pendingHigh_ = whole.back();
        whole.pop_back();
    }
    std::string bytes = sys::utf16_to_utf8(whole);
    // A short write is recorded in writeFailed_ rather than thrown.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) writeFailed_ = true;
}

void FileSerializer::Finish() {
    if (file_) {
        // A high surrogate still held at the end is converted and written on its own.
        if (pendingHigh_ && !canceled_) {
            std::string lone = sys::utf16_to_utf8(std::u16string(1, pendingHigh_));
            if (std::fwrite(lone.data(), 1, lone.size(), file_) != lone.size()) writeFailed_ = true;
        }
        pendingHigh_ = 0;
        if (std::fclose(file_) != 0) writeFailed_ = true;
        file_ = nullptr;
        // Only a file this export created is removed.
        if (canceled_) std::remove(fileName_.utf8().c_str());
    }
    // Destroying the dialog ends the disabling of the thread's other windows before any exception
    // leaves.
    progress_.reset();
    if (canceled_) throw FileSerializerException(u"File serialization stopped");
}

// ---- XMLFileSerializer ----

void XMLFileSerializer::header() {
    // Declares UTF-8, the encoding that write_utf8 produces.
    Write(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    line_end();
    // In this element form, every attribute that passes becomes a child element of the same name.
    Write(u"<!DOCTYPE audit-log [ \r\n   <!ELEMENT audit-log (session+)> \r\n"
          u"   <!ELEMENT session (name, time, event+)> \r\n"
          u"   <!ELEMENT event (name, time, (description | event-detail)?)> \r\n"
          u"   <!ELEMENT event-detail (name, description)> \r\n   <!ELEMENT name (#PCDATA)> \r\n"
          u"   <!ELEMENT time (#PCDATA)> \r\n   <!ELEMENT description (#PCDATA)> \r\n   ]>");
    line_end();
}

void XMLFileSerializer::start_element(const DOMElement* e) {
    indentation();
    Write(u"<");
    Write(view(e->getTagName()));
    Write(u">");
    line_end();
    const DOMNamedNodeMap* attrs = e->getAttributes();
    for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
        auto* a = static_cast<const DOMAttr*>(attrs->item(i));
        if (!passes(e, a)) continue;
        // A time attribute is shown through time_display_text; text that is not in the stored form
        // passes through unchanged.
        std::u16string_view name = view(a->getName());
        std::u16string value =
            name == u"time" ? time_display_text(view(a->getValue())) : std::u16string(view(a->getValue()));
        indentation();
        Write(u"\t<");
        Write(name);
        Write(u">");
        // The value is escaped, and characters that XML cannot carry become U+FFFD.
        Write(xml_chars_only(escape_xml(value)));
        Write(u"</");
        Write(name);
        Write(u">");
        line_end();
    }
}

void XMLFileSerializer::end_element(const DOMElement* e) {
    indentation();
    Write(u"</");
    Write(view(e->getTagName()));
    Write(u">");
    line_end();
}

// Each line is indented to the current depth; the last line, when it has no LF, is written without
// a line end.
void FileSerializer::lines(std::u16string_view t) {
    while (!t.empty()) {
        std::size_t lf = t.find(u'\n');
        indentation();
        if (lf == std::u16string_view::npos) {
            Write(t);
            return;
        }
        Write(t.substr(0, lf));
        line_end();
        t.remove_prefix(lf + 1);
    }
}

// Text becomes a description element, with its lines indented and escaped.
void XMLFileSerializer::text(std::u16string_view t) {
    indentation();
    Write(u"<description>\r\n");
    lines(xml_chars_only(escape_xml(t)));
    line_end();
    indentation();
    Write(u"</description>\r\n");
}

void XMLFileSerializer::cdata(std::u16string_view t) {
    indentation();
    Write(u"<description>\r\n");
    indentation();
    Write(u"<![CDATA[\r\n");
    // CDATA content is not escaped; only characters that XML cannot carry are replaced.
    lines(xml_chars_only(t));
    indentation();
    Write(u"]]>\r\n");
    indentation();
    Write(u"</description>\r\n");
}

}  // namespace Annalix
