// The plain-text form of an audit log, for files and for the clipboard.
#pragma once

#include "annalix/serializer.h"

namespace Annalix {

// One name line per session (at the left margin), event (one tab in) and
// event detail (two tabs in), each text below its element's line.
class TextFileSerializer final : public FileSerializer {
public:
    using FileSerializer::FileSerializer;

protected:
    void header() override {}
    void trailer() override { line_end(); }
    void start_element(const xercesc::DOMElement* e) override;
    void end_element(const xercesc::DOMElement*) override {}
    void text(std::u16string_view t) override { block(t); }
    void cdata(std::u16string_view t) override { block(t); }
    void indentation() override;

private:
    void block(std::u16string_view t);
};

// The whole log under `root` as text, without file and progress dialog.
std::u16string log_as_text(const xercesc::DOMNode* root, std::uint32_t total);

}  // namespace Annalix
