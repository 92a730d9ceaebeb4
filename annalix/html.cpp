/*
 * Turns a walk over the log's DOM elements into an XHTML page. header writes the XML prolog,
 * doctype, head and embedded style, and trailer closes the body. Between them, start_element turns
 * session, event and event-detail elements into h1, h2 and h3 headings with their name and time.
 * Text and CDATA become pre blocks whose class is the enclosing element's name. The stack open_ is
 * the state these share: start_element pushes every element, end_element pops it and pre_block
 * reads its top, while make_export_writer picks the serializer and its progress caption for an
 * export.
 */
#include "annalix/html.h"

#include "annalix/text.h"

using namespace xercesc;

namespace Annalix {

// The selectors match what this file writes: span.time for the time span that start_element
// writes, and pre.event and pre.event-detail for pre_block, whose class is the parent element's
// name. A pre directly under a session gets class "session", which has no rule here.
const char16_t kAuditLogStyle[] =
    u"<style type=\"text/css\">\r\n"
    u"<!--\r\n"
    u"body\r\n"
    u"{\r\n"
    u"    font-family:Verdana, Arial, sans-serif, serif;\r\n"
    u"}\r\n"
    u"\r\n"
    u"h1\r\n"
    u"{\r\n"
    u"   margin-top:30px;\r\n"
    u"   margin-bottom:10px;\r\n"
    u"   margin-left:10px;\r\n"
    u"\r\n"
    u"   border-top:1px solid #ccc;\r\n"
    u"   border-bottom:1px solid #ccc;\r\n"
    u"\r\n"
    u"   background-color:#fff;\r\n"
    u"   font-size:14px;\r\n"
    u"   font-weight:bold;\r\n"
    u"   color:#4169e1;\r\n"
    u"}\r\n"
    u"\r\n"
    u"h2\r\n"
    u"{\r\n"
    u"   margin-top:10px;\r\n"
    u"   margin-bottom:10px;\r\n"
    u"   margin-left:30px;\r\n"
    u"\r\n"
    u"   border-top:1px solid #ccc;\r\n"
    u"   border-bottom:1px solid #ccc;\r\n"
    u"\r\n"
    u"   background-color:#fff;\r\n"
    u"   font-size:12px;\r\n"
    u"   font-weight:bold;\r\n"
    u"   color:#6495ed;\r\n"
    u"}\r\n"
    u"\r\n"
    u"h3\r\n"
    u"{\r\n"
    u"   margin-top:10px;\r\n"
    u"   margin-left:60px;\r\n"
    u"   margin-bottom:2pt;\r\n"
    u"\r\n"
    u"   border-bottom:1px solid #ccc;\r\n"
    u"\r\n"
    u"   background-color:#eee;\r\n"
    u"   font-size:10px;\r\n"
    u"   font-weight:bold;\r\n"
    u"   color:#808080;\r\n"
    u"}\r\n"
    u"\r\n"
    u"span.time\r\n"
    u"{\r\n"
    u"   border-bottom:1px solid #ccc;\r\n"
    u"\r\n"
    u"   margin-top:10px;\r\n"
    u"   margin-bottom:10px;\r\n"
    u"   margin-left:10px;\r\n"
    u"\r\n"
    u"   font-size:10px;\r\n"
    u"   background-color:#fff;\r\n"
    u"   color:#A9A9A9;\r\n"
    u"}\r\n"
    u"\r\n"
    u"pre.event\r\n"
    u"{\r\n"
    u"   display:block;\r\n"
    u"   margin-left:60px;\r\n"
    u"   margin-top:5px;\r\n"
    u"\r\n"
    u"   font-size:10px;\r\n"
    u"   background-color:#eee;\r\n"
    u"}\r\n"
    u"\r\n"
    u"pre.event-detail\r\n"
    u"{\r\n"
    u"   display:block;\r\n"
    u"   margin-left:60px;\r\n"
    u"   margin-top:2px;\r\n"
    u"\r\n"
    u"   font-size:10px;\r\n"
    u"   background-color:#eee;\r\n"
    u"}\r\n"
    u"-->\r\n"
    u"</style>";

namespace {

// A null attribute pointer and an empty attribute both give an empty view, so a missing name
// writes an empty heading and a missing time writes no span.
std::u16string_view attribute(const DOMElement* e, const char16_t* name) {
    const XMLCh* v = e->getAttribute(name);
    return v ? std::u16string_view(v) : std::u16string_view();
}

// Escaped for XHTML; characters XML cannot carry at all become U+FFFD.
std::u16string page_text(std::u16string_view t) {
    // The replacement runs on the already escaped text; for example a U+0001 in a name becomes
    // U+FFFD, while tab, line feed and carriage return are kept.
    std::u16string r = escape_xml(t);
    for (char16_t& c : r)
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
    return r;
}

// Any other element name gives null; start_element then writes nothing for that element but still
// keeps it on open_.
const char16_t* heading_tag(std::u16string_view element) {
    if (element == u"session") return u"h1";
    if (element == u"event") return u"h2";
    if (element == u"event-detail") return u"h3";
    return nullptr;
}

}  // namespace

void HTMLFileSerializer::header() {
    Write(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
          u"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"    "
          u"\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
          u"<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
          u"<head>\r\n"
          // Closed, unlike an HTML meta tag: an open one makes the page ill-formed XML.
          u"<meta http-equiv=\"Content-type\" content=\"text/html; charset=UTF-8\" />\r\n"
          u"<title>Audit Log</title>\r\n");
    Write(kAuditLogStyle);
    Write(u"\r\n</head>\r\n<body>\r\n");
}

void HTMLFileSerializer::trailer() { Write(u"</body>\r\n</html>\r\n"); }

void HTMLFileSerializer::start_element(const DOMElement* e) {
    // Pushed before the heading check, so every element, headed or not, is on the stack that
    // end_element pops, and pushes and pops stay balanced.
    open_.push_back(e);
    const char16_t* tag = heading_tag(e->getTagName());
    if (!tag) return;
    Write(u"<");
    Write(tag);
    Write(u">");
    Write(page_text(attribute(e, u"name")));
    std::u16string_view time = attribute(e, u"time");
    // Only a non-empty time adds the span, its text made by time_display_text and escaped like the
    // name.
    if (!time.empty()) {
        Write(u"<span class=\"time\">");
        Write(page_text(time_display_text(time)));
        Write(u"</span>");
    }
    Write(u"</");
    Write(tag);
    Write(u">\r\n");
}

void HTMLFileSerializer::pre_block(std::u16string_view t) {
    // With no open element the class attribute is written empty.
    const DOMNode* parent = open_.empty() ? nullptr : open_.back();
    Write(u"\t<pre class=\"");
    Write(parent ? page_text(parent->getNodeName()) : std::u16string());
    Write(u"\">");
    // A tab shows as a tab and a blank; the block ends without empty lines.
    std::u16string shown;
    // Example: "a\tb\r\n" becomes "a\t b" after this loop and the trim below; only line ends at
    // the very end go, inner ones stay.
    for (char16_t c : t) {
        shown += c;
        if (c == u'\t') shown += u' ';
    }
    while (!shown.empty() && (shown.back() == u'\n' || shown.back() == u'\r')) shown.pop_back();
    lines(page_text(shown));
    Write(u"\t</pre>\r\n");
}

std::unique_ptr<FileSerializer> make_export_writer(ui::HWND owner, const ZEM::String& fileName, std::uint32_t total,
                                                   int format, int purpose) {
    // The purpose only picks the caption, and only for HTML: purpose 0 or any value but 1 and 2
    // gives the export caption, while format 1 with purpose 2 gives "Print Preview: Preparing...".
    switch (format) {
        case 0: return std::make_unique<XMLFileSerializer>(owner, fileName, total, ZEM::String(u"Exporting XML File..."));
        case 1: {
            const char16_t* caption = purpose == 1   ? u"Print: Preparing..."
                                      : purpose == 2 ? u"Print Preview: Preparing..."
                                                     : u"Exporting HTML File...";
            return std::make_unique<HTMLFileSerializer>(owner, fileName, total, ZEM::String(caption));
        }
        case 2:
            return std::make_unique<TextFileSerializer>(owner, fileName, total, ZEM::String(u"Exporting Text File..."));
        default: return nullptr;
    }
}

}  // namespace Annalix
