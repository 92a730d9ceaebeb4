/*
 * Writes an audit log as indented plain text through the FileSerializer hooks: start_element
 * writes an element's name line with its display time, text and CDATA go through block below it,
 * and header and end_element write nothing. log_as_text runs the serializer over a tree and
 * returns the collected text.
 */
#include "annalix/text.h"

using namespace xercesc;

namespace Annalix {

void TextFileSerializer::indentation() {
    static const std::u16string tabs(64, u'\t');
    // The session, at depth 1, gets no tabs; deeper elements get depth minus one, written 64 tabs
    // at a time.
    for (std::uint32_t left = depth_ > 0 ? depth_ - 1 : 0; left > 0;) {
        std::uint32_t n = left < tabs.size() ? left : static_cast<std::uint32_t>(tabs.size());
        Write(std::u16string_view(tabs.data(), n));
        left -= n;
    }
}

void TextFileSerializer::start_element(const DOMElement* e) {
    std::u16string_view tag = e->getTagName();
    const XMLCh* name = e->getAttribute(u"name");
    const XMLCh* time = e->getAttribute(u"time");
    indentation();
    if (name) Write(name);
    if (time && *time) {
        Write(u" [");
        Write(time_display_text(time));
        Write(u"]\r\n");
    } else if (tag == u"event-detail") {
        line_end();
    }
}

void TextFileSerializer::block(std::u16string_view t) {
    lines(t);
    line_end();
}

std::u16string log_as_text(const DOMNode* root, std::uint32_t total) {
    TextFileSerializer out(total);
    out.Serialize(root);
    return out.text_output();
}

}  // namespace Annalix
