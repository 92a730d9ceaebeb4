// Print templates and the browser's print and print preview (what the
// control's ExecWB does with OLECMDID_PRINT and OLECMDID_PRINTPREVIEW).
//
// A print template, for this engine, is a page whose script defines
// printTemplate(), returning an object with:
//   title            the preview window's caption
//   pageWidth, pageHeight, marginLeft, marginTop, marginRight, marginBottom
//                    in inches
//   header, footer   the standard header and footer texts, drawn on every
//                    page in the top and bottom margins; in them &w is the
//                    printed page's title (the template's title when the
//                    page has none), &p the page number, &P the page total, && an "&",
//                    and &b separates a left, a centred and a right part
//   headerDivision, footerDivision
//                    HTML laid out by the engine across the content width at
//                    the top and the foot of every page's content rectangle
//                    (the content flows in what they leave)
//   zoom             the preview's zoom choices ("75%", "Page Width", ...),
//                    zoomSelected the one chosen at the start
// The print lays the loaded page out with the template's page and margins,
// then draws the divisions and texts on every page, text kept as text.
//
// All calls on the thread of the window model's loops; they run the loop
// until the engine is done.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/web/browser.h"

namespace web {

struct PrintTemplate {
    std::u16string title;
    PageLayout layout;  // points
    std::u16string header, footer;
    std::u16string headerDivision, footerDivision;
    std::vector<std::u16string> zoom;
    std::u16string zoomSelected;
};

// Loads the template page into a hidden browser (owned by `owner`) and reads
// its printTemplate(). False, with the reason, when the page does not load
// or does not define a usable template.
bool load_print_template(ui::HWND owner, const std::u16string& path, PrintTemplate* out, std::string* error);

// A standard header or footer for one page: its left, centred and right parts.
std::array<std::u16string, 3> header_footer_parts(std::u16string_view text, std::u16string_view title, int page,
                                                  int total);

// Writes the content browser's page, laid out by the template, to `pdf`.
// The page count in `pages`. False, with the reason, when it could not.
bool print_with_template(Browser& content, ui::HWND owner, const PrintTemplate& t, const std::string& pdf, int* pages,
                         std::string* error);

// ExecWB with a print template. Print: asks where to write the PDF (the
// file-save dialog "Print", as the print dialog asks for a printer; it
// shows `suggestedPath` when one is given), writes it there; a canceled
// dialog prints nothing. Preview: shows the pages in the preview window
// (preview.h) until it is closed; its Print button prints as above. Either
// way `teardown` is called when the template goes. Returns when the print
// or the preview is over; false, with the reason, when nothing could be
// laid out or written.
bool exec_print(Browser& content, ui::HWND owner, const std::u16string& templatePath, bool preview,
                const std::u16string& suggestedPath, const std::function<void()>& teardown, std::string* error);

}  // namespace web
