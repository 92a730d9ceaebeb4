// The XHTML page of an audit log (for reading in a browser and for
// printing), and the choice of writer behind Export.
#pragma once

#include <memory>
#include <vector>

#include "annalix/serializer.h"

namespace Annalix {

// The style element of the page head, as one text.
extern const char16_t kAuditLogStyle[];

// Sessions as h1, events as h2, event details as h3, texts as pre blocks.
// Names and texts are escaped, so that the page is well-formed XHTML
// whatever the events hold.
class HTMLFileSerializer final : public FileSerializer {
public:
    using FileSerializer::FileSerializer;

protected:
    void header() override;
    void trailer() override;
    void start_element(const xercesc::DOMElement* e) override;
    void end_element(const xercesc::DOMElement*) override { open_.pop_back(); }
    void text(std::u16string_view t) override { pre_block(t); }
    void cdata(std::u16string_view t) override { pre_block(t); }
    void indentation() override { Write(u" "); }

private:
    void pre_block(std::u16string_view t);
    // The elements being written, innermost last: a text's parent is the
    // last one (the walk does not say).
    std::vector<const xercesc::DOMElement*> open_;
};

// The writer of an export: format 0 XML, 1 HTML, 2 text, with the progress
// caption for the purpose (0 export, 1 print, 2 print preview); null for
// any other format.
std::unique_ptr<FileSerializer> make_export_writer(ui::HWND owner, const ZEM::String& fileName, std::uint32_t total,
                                                   int format, int purpose);

}  // namespace Annalix
