#include "annalix/rit.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include "annalix/errors.h"
#include "annalix/resource.h"
#include "annalix/serializer.h"
#include "framework/format.h"
#include "framework/hxf.h"
#include "framework/limits.h"
#include "platform/sys/codepage.h"
#include "platform/sys/file.h"
#include "platform/sys/temp_files.h"
#include "platform/ui/msgbox.h"

namespace Annalix {
namespace {

using namespace xercesc;

ZEM::String resource_text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }
std::u16string_view view(const XMLCh* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// The page is read by an HTML parser: text and attribute values escaped,
// no end tags for the elements that have none, scripts and styles as written.
class PageSerializer final : public FileSerializer {
public:
    using FileSerializer::FileSerializer;

protected:
    void header() override { Write(u"<!DOCTYPE html>\r\n"); }

    void start_element(const DOMElement* e) override {
        std::u16string_view tag = view(e->getTagName());
        Write(u"<");
        Write(tag);
        const DOMNamedNodeMap* attrs = e->getAttributes();
        for (XMLSize_t i = 0; attrs && i < attrs->getLength(); ++i) {
            auto* a = static_cast<const DOMAttr*>(attrs->item(i));
            Write(u" ");
            Write(view(a->getName()));
            Write(u"=\"");
            Write(ZEM::escape_xml(view(a->getValue())));
            Write(u"\"");
        }
        Write(u">");
        raw_ = tag == u"script" || tag == u"style";
    }

    void end_element(const DOMElement* e) override {
        std::u16string_view tag = view(e->getTagName());
        raw_ = false;
        static constexpr std::u16string_view kVoid[] = {u"area", u"base", u"br",    u"col",   u"embed",
                                                        u"hr",   u"img",  u"input", u"link",  u"meta",
                                                        u"param", u"source", u"track", u"wbr"};
        for (std::u16string_view v : kVoid)
            if (tag == v) return;
        Write(u"</");
        Write(tag);
        Write(u">");
    }

    void text(std::u16string_view t) override { Write(raw_ ? std::u16string(t) : ZEM::escape_xml(t)); }
    void cdata(std::u16string_view t) override { text(t); }

private:
    bool raw_ = false;
};

// Entities of a stranger's template must not grow without bound.
SecurityManager& security() {
    static SecurityManager* s = [] {
        auto* m = new SecurityManager;
        m->setEntityExpansionLimit(100000);
        return m;
    }();
    return *s;
}

// The template as bytes, bounded; empty when it cannot be read.
std::optional<std::string> read_template(const std::u16string& path) {
    std::error_code ec;
    const std::string p = sys::utf16_to_utf8(path);
    const std::uintmax_t size = std::filesystem::file_size(p, ec);
    if (ec || size > ZEM::limits::kMaxTemplateBytes) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

// Parses the template and adds the meta element; throws XMLParseException
// for anything that is not a well-formed template.
void parse_template(XercesDOMParser& parser, std::string_view bytes, const std::u16string& id) {
    // Stateless: any diagnostic becomes the parse's failure.
    static MyHandler handler;
    parser.setErrorHandler(&handler);
    // A template never needs anything from outside its file (no DTD from the network).
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    parser.setSecurityManager(&security());
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), id.c_str(), false);
    try {
        parser.parse(source);
    } catch (const SAXException& e) {
        throw XMLParseException(ZEM::String(view(e.getMessage())));
    } catch (const XMLException& e) {
        throw XMLParseException(ZEM::String(view(e.getMessage())));
    } catch (const DOMException& e) {
        throw XMLParseException(ZEM::String(view(e.getMessage())));
    }
    DOMDocument* doc = parser.getDocument();
    DOMNodeList* heads = doc ? doc->getElementsByTagName(u"head") : nullptr;
    // The browser needs the template's head for the element; a template
    // without one is not a page this suite can show.
    if (!heads || heads->getLength() == 0) throw XMLParseException(ZEM::String(u"The template has no head element"));
    DOMElement* meta = doc->createElement(u"meta");
    meta->setAttribute(u"http-equiv", u"MSThemeCompatible");
    meta->setAttribute(u"content", u"yes");
    heads->item(0)->appendChild(meta);
}

}  // namespace

std::u16string TemplatePage(std::string_view bytes, const std::u16string& systemId) {
    XercesDOMParser parser;
    parse_template(parser, bytes, systemId);
    PageSerializer page(0);
    page.Serialize(parser.getDocument());
    return page.text_output();
}

std::optional<std::u16string> FindTemplate(std::u16string_view trigger) {
    std::u16string folder;
    try {
        folder = Hxf::host_program_folder() + kTemplateFolder;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<std::u16string> name =
        sys::first_file_matching(folder, u"*." + std::u16string(trigger) + u".zemRIT");
    if (!name) return std::nullopt;
    return folder + *name;
}

std::u16string query_text(std::u16string_view query) {
    std::u16string out;
    for (std::size_t start = 0;;) {
        const std::size_t end = query.find(u'&', start);
        std::u16string_view pair = query.substr(start, end == std::u16string_view::npos ? end : end - start);
        const std::size_t eq = pair.find(u'=');
        out += eq == std::u16string_view::npos ? pair : pair.substr(0, eq);
        out += u": ";
        out += eq == std::u16string_view::npos ? pair : pair.substr(eq + 1);
        out += u"\r\n";
        if (end == std::u16string_view::npos) break;
        start = end + 1;
    }
    return out;
}

ui::LRESULT RITWindow::procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    if (msg != kBeforeNavigate || !w) return IEWindow::procedure(h, msg, w, l);
    std::u16string_view url(reinterpret_cast<const char16_t*>(w));
    const std::size_t q = url.find(u'?');
    // The first navigation, to the page itself, and plain links go on.
    if (q == std::u16string_view::npos) return 0;
    text_ = ZEM::String(query_text(url.substr(q + 1)));
    ui::EndDialog(h, ui::IDOK);
    return 1;  // the form's address is not shown: the dialog is done
}

// Said, so that nobody is shown a page that is not there or left wondering
// why no form came.
void TellFormFailed(ui::HWND owner, std::u16string_view why) {
    ZEM::OFormatStringStream message(resource_text(ids::kFormPageFailed));
    message << why;
    ui::MessageBoxW(owner, message.str().c_str(), resource_text(ids::kCaptionAuditLog).c_str(),
                    ui::MB_TASKMODAL | ui::MB_ICONEXCLAMATION);
}

bool RunTemplate(ui::HWND owner, const std::u16string& path, ZEM::String& name, ZEM::String& text) {
    XercesDOMParser parser;
    std::optional<std::string> bytes = read_template(path);
    try {
        if (!bytes) throw XMLParseException(ZEM::String(u"The template cannot be read"));
        parse_template(parser, *bytes, u"file://" + path);
    } catch (const XMLParseException&) {
        ui::MessageBoxW(owner, resource_text(ids::kInvalidTemplate).c_str(), resource_text(ids::kCaptionAuditLog).c_str(),
                        ui::MB_TASKMODAL | ui::MB_ICONEXCLAMATION);
        return false;
    }

    std::u16string page;
    bool written = false;
    {
        const sys::TempFile made(u"CHT");
        if (!made.made()) {
            TellFormFailed(owner, u"no temporary file can be made in the temporary folder");
            return false;
        }
        page = made.path() + u".html";
        try {
            // Its progress runs against the template's own size: there may be no log yet.
            PageSerializer out(owner, ZEM::String(page), static_cast<std::uint32_t>(bytes->size()),
                               ZEM::String(u"Exporting XML File..."));
            if (out.opened()) {
                out.Serialize(parser.getDocument());
                out.Finish();
                written = !out.write_failed();
            }
            if (!written) TellFormFailed(owner, u"its page cannot be written to " + page);
        } catch (const FileSerializerException&) {
            // Canceled: the run ends quietly.
        }
    }  // the made file goes before the form is shown
    bool submitted = false;
    if (written) {
        RITWindow dialog(owner, ZEM::String(page));
        if (dialog.Execute() == ui::IDOK) {
            name = dialog.name_result();
            text = dialog.text_result();
            submitted = true;
        }
    }
    sys::DeleteFileW(page.c_str());
    return submitted;
}

}  // namespace Annalix
