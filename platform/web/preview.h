// The print preview window: the pages of a printout as images, with the
// toolbar of the print template (Print, first, previous, next and last
// page, the page number with "of" and the total, Zoom Out, Zoom In, the
// zoom list, Close; Escape closes). The picture controls hold the path of
// the page image they show (a PNG rendered at the zoom's resolution), so
// drivers and tests see what a person sees.
//
// Scripts keep the pages: when a page-image prefix is set (here, or else in
// the environment as ZRV_PREVIEW_PAGES), a preview writes every page as
// PREFIX-N.png (N from 1, at 96 dots per inch) as it opens.
// User-interface thread only; show_preview runs a modal loop.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/window.h"
#include "platform/web/print_template.h"

namespace web {

namespace preview_ids {
constexpr int kPrint = 1001, kFirst = 1002, kPrevious = 1003, kPageNumber = 1004, kOf = 1005, kTotal = 1006,
              kNext = 1007, kLast = 1008, kZoomOut = 1009, kZoomIn = 1010, kZoom = 1011, kFrames = 1012,
              kPicture = 1020, kSecondPicture = 1021;
constexpr int kClose = 2;  // IDCANCEL, which Escape sends
}  // namespace preview_ids

// Where previews write their page images (empty: where the environment says).
void set_preview_page_prefix(std::string prefix);
const std::string& preview_page_prefix();

// The resolution a zoom choice shows a page at: "75%" at 75 % of 96 dots
// per inch; "Page Width" and "Two Pages" at 96, "Whole Page" at 72. Zero
// for a choice that is none of these.
double zoom_dots_per_inch(std::u16string_view choice);

// Shows the printout `pdf` laid out by template `t` until the window is
// closed. `print` is what its Print button does (false, with the reason,
// when that failed; the preview says so and stays). False, with the
// reason, when the pages could not be shown or their images not written.
bool show_preview(ui::HWND owner, const PrintTemplate& t, const std::string& pdf,
                  const std::function<bool(std::string* error)>& print, std::string* error);

}  // namespace web
