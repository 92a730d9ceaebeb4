// Required-information templates: a lab's form page, shown when a document
// is created from a settings file ("create") or when recording starts
// ("recordStart"); what the person submits becomes an audit-log event.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include "annalix/ie_window.h"
#include "framework/zem_string.h"

namespace Annalix {

// The folder under the host program's folder that holds the templates.
inline constexpr char16_t kTemplateFolder[] = u"Required Information Templates/";

// The template for a trigger: the first file of the template folder named
// "*." + trigger + ".zemRIT", as its full path.
std::optional<std::u16string> FindTemplate(std::u16string_view trigger);

// A submitted form's query as event text: each "&"-separated pair as
// "key: value" and CR LF, split at its first "=" (a pair without one is both
// key and value), nothing decoded.
std::u16string query_text(std::u16string_view query);

// The template's dialog (108): the page, and the end of the dialog as soon
// as the page navigates to an address with a query (the form was sent).
class RITWindow final : public IEWindow {
public:
    RITWindow(ui::HWND owner, ZEM::String page) : IEWindow(owner, std::move(page)) {}
    const ZEM::String& name_result() const { return name_; }
    const ZEM::String& text_result() const { return text_; }

protected:
    ui::LRESULT procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override;

private:
    ZEM::String name_;
    ZEM::String text_;
};

// A template's bytes as the page the browser shows: parsed as XML (nothing
// fetched from outside), the theme meta element added last in its head, and
// written for an HTML parser. Throws XMLParseException for bytes that are
// not a well-formed template with a head.
std::u16string TemplatePage(std::string_view bytes, const std::u16string& systemId);

// Shows the template at `path` as a form page owned by `owner`; true, with
// the event's name and text, when the person submitted it. A template that
// is not well-formed XML is refused with a message box, a page that cannot
// be made is said with another (TellFormFailed); canceling while the page is
// written ends the run without one. The page's files are gone when
// this returns.
bool RunTemplate(ui::HWND owner, const std::u16string& path, ZEM::String& name, ZEM::String& text);

// Tells the person, in a box owned by `owner`, that the form could not be
// shown, and why.
void TellFormFailed(ui::HWND owner, std::u16string_view why);

}  // namespace Annalix
