/*
 * Builds and runs the checklist dialog on the window model. create lays out a frame, four rows of
 * label, image and read-only edit, a version line and two buttons, then sizes them from dialog
 * units. procedure sends the first paint and every Refresh to refresh, which runs the checks on
 * this thread and writes each row through show_row; a short timer afterwards clears the busy
 * state. Each row's image control keeps its image id as user data, and rows() reads that back
 * together with the edit text, so show_row and rows() must use the same control ids.
 */
#include "vettra/dialog.h"

#include <cassert>

#include "platform/sys/codepage.h"
#include "platform/ui/edit.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"
#include "vettra/resource.h"

namespace Vettra {
namespace {

using namespace resources;

// Messages and styles of the window system the model does not name.
constexpr ui::UINT kWmSysColorChange = 0x0015;
constexpr DWORD kSsRight = 0x0002, kSsBitmap = 0x000E, kSsEtchedFrame = 0x0012;
constexpr DWORD kBsDefPushButton = 0x0001;

// The checks block the dialog's loop while they run, so the drivers (which
// write a dialog out again when its work ends) hear of the end from the
// loop, by this timer, once the run has returned.
constexpr ui::UINT_PTR kWorkDoneTimer = 1;

// The image and text control ids of one row; kRowIds is indexed by the row number run_checks
// reports, so its order is the dialog's top-to-bottom order.
struct RowIds {
    int image, text;
};
constexpr RowIds kRowIds[kRows] = {{kHostImage, kHostText},
                                   {kServiceImage, kServiceText},
                                   {kClockImage, kClockText},
                                   {kUserImage, kUserText}};
// Slot order of images_: image() falls back to slot 2, so the not-determined id must stay last.
constexpr int kImageIds[] = {kPassed, kFailed, kNotDetermined};

// Dialog units of "MS Shell Dlg" 8 to pixels (a base unit of 6 x 13).
int px_x(int du) { return du * 6 / 4; }
int px_y(int du) { return du * 13 / 8; }
// Moves the control with id `id` to a rectangle given in dialog units and asks for a repaint.
void place(ui::HWND dialog, int id, int x, int y, int w, int h) {
    ui::MoveWindow(ui::GetDlgItem(dialog, id), px_x(x), px_y(y), px_x(w), px_y(h), 1);
}

// Labels of rows 2 to 4; the first names the server.
const char16_t* const kLabels[kRows] = {nullptr, u"ZRV Service Running:", u"Clock Synchronization OK:",
                                        u"Usercode Known to Server:"};
// The label controls have ids of their own in the model.
constexpr int kLabelIds[kRows] = {2001, 2002, 2003, 2004};
// Id of the etched frame around the four rows, beside the label ids.
constexpr int kGroupBox = 2000;

}  // namespace

// Any id other than passed or failed, including ids no image has, reads as "?".
std::u16string image_sign(int image) {
    switch (image) {
        case kPassed: return u"\u2713";
        case kFailed: return u"\u2717";
        default: return u"?";
    }
}

// The images are loaded before any window exists, so image() works before create.
ChecklistDialog::ChecklistDialog(CheckSettings settings) : settings_(std::move(settings)) { load_images(); }

// run_modal may already have destroyed the window, and WM_DESTROY nulls hwnd_, so the handle is
// checked before it is destroyed.
ChecklistDialog::~ChecklistDialog() {
    if (hwnd_ && ui::IsWindow(hwnd_)) ui::DestroyWindow(hwnd_);
}

// Fills images_ in kImageIds order; it runs again on a system colour change so that the images'
// background follows the new colours.
void ChecklistDialog::load_images() {
    for (std::size_t i = 0; i < images_.size(); ++i) images_[i] = load_bitmap(kImageIds[i]);
}

// Linear search by resource id; an unknown id gets the not-determined image in slot 2.
const Bitmap& ChecklistDialog::image(int id) const {
    for (const Bitmap& b : images_)
        if (b.id == id) return b;
    return images_[2];
}

// hostLabel is declared before items and lives until create returns, so the pointer row 0's label
// takes from it stays valid while the template is built.
ui::HWND ChecklistDialog::create(ui::HWND owner) {
    const std::u16string hostLabel = host_label(settings_.server);
    std::vector<ui::DialogItem> items;
    items.push_back({u"Static", u"", kGroupBox, ui::WS_VISIBLE | kSsEtchedFrame});
    for (int r = 0; r < kRows; ++r) {
        // Row 0's label names the configured server; rows 1 to 3 take their fixed labels.
        items.push_back({u"Static", r == 0 ? hostLabel.c_str() : kLabels[r], kLabelIds[r], ui::WS_VISIBLE | kSsRight});
        items.push_back({u"Static", u"", kRowIds[r].image, ui::WS_VISIBLE | kSsBitmap});
        items.push_back({ui::WC_EDITW, u"", kRowIds[r].text,
                         ui::WS_VISIBLE | ui::WS_BORDER | ui::ES_READONLY | ui::ES_AUTOHSCROLL});
    }
    items.push_back({u"Static", u"Version:", kVersionLabel, ui::WS_VISIBLE});
    items.push_back({u"Static", u"", kVersionText, ui::WS_VISIBLE});
    items.push_back({u"Button", u"Refresh", kRefresh, ui::WS_VISIBLE | ui::WS_TABSTOP | kBsDefPushButton});
    items.push_back({u"Button", u"Exit", kExit, ui::WS_VISIBLE | ui::WS_TABSTOP});
    // WS_VISIBLE is left out, so the dialog stays hidden until it is shown by run_modal.
    const ui::DialogTemplate dialog{kDialog, kCaption, ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU, items};
    // The procedure captures this, so the dialog object must outlive its window; copying is
    // deleted for this reason.
    hwnd_ = ui::CreateDialogIndirectParamW(dialog, owner, [this](ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
        return procedure(h, msg, w, l);
    });
    // On failure hwnd_ stays null, so refresh, run_pending and run_modal then do nothing.
    if (!hwnd_) return nullptr;
    // The dialog's outer size is 553 x 237 pixels (see px_x and px_y), at a fixed place on the
    // screen.
    ui::MoveWindow(hwnd_, 100, 100, px_x(369), px_y(146), 1);
    place(hwnd_, kGroupBox, 7, 7, 355, 90);
    for (int r = 0; r < kRows; ++r) {
        // Rows lie 20 dialog units apart: row 3 starts at y 77 and its 14-unit edit ends at 91,
        // inside the frame that runs from 7 to 97.
        const int y = 17 + 20 * r;
        place(hwnd_, kLabelIds[r], 10, y + 3, 100, 8);
        // The first image is 20 x 20, the others 15 x 13.
        place(hwnd_, kRowIds[r].image, 114, y, r == 0 ? 20 : 15, r == 0 ? 20 : 13);
        place(hwnd_, kRowIds[r].text, 130, y, 226, 14);
    }
    place(hwnd_, kVersionLabel, 7, 108, 30, 8);
    place(hwnd_, kVersionText, 40, 108, 100, 8);
    place(hwnd_, kRefresh, 250, 125, 50, 14);
    place(hwnd_, kExit, 312, 125, 50, 14);
    return hwnd_;
}

// Handles the messages the checklist needs and passes the rest, and WM_DESTROY after its
// bookkeeping, to DefWindowProcW.
ui::LRESULT ChecklistDialog::procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    switch (msg) {
        case ui::WM_INITDIALOG:
            ui::SetWindowTextW(ui::GetDlgItem(h, kVersionText), kProductVersion);
            // The window system paints a dialog once it is up; the model has
            // no painting of its own, so the first paint is posted here.
            ui::PostMessageW(h, ui::WM_PAINT, 0, 0);
            // Returning 1 leaves the default focus handling to the window model.
            return 1;
        case ui::WM_PAINT:
            // firstPaint_ makes the posted first paint run the checks exactly once; every later
            // WM_PAINT only returns.
            if (firstPaint_) {
                firstPaint_ = false;
                refresh();
            }
            return 0;
        case kWmSysColorChange:
            // Reloads the images for the new colours, then invalidates each row's image control so
            // that it repaints with them.
            load_images();
            for (const RowIds& ids : kRowIds) ui::InvalidateRect(ui::GetDlgItem(h, ids.image), nullptr, 1);
            return 0;
        case ui::WM_TIMER:
            // The timer set at the end of refresh fires only after the checks have returned; it is
            // killed at once so that it fires a single time, and the dialog stops being busy.
            if (w == kWorkDoneTimer) {
                ui::KillTimer(h, kWorkDoneTimer);
                ui::set_window_busy(h, 0);
            }
            return 0;
        // Closing the window ends the dialog with IDCANCEL, the same as the Cancel command.
        case ui::WM_CLOSE: ui::EndDialog(h, ui::IDCANCEL); return 0;
        case ui::WM_COMMAND:
            switch (ui::LOWORD(w)) {
                case kRefresh: refresh(); return 0;
                case kExit: ui::EndDialog(h, kExit); return 0;
                case ui::IDCANCEL: ui::EndDialog(h, ui::IDCANCEL); return 0;
                default: return 0;
            }
        // Nulling hwnd_ here stops refresh and run_pending from using a handle that is being
        // destroyed.
        case ui::WM_DESTROY:
            if (h == hwnd_) hwnd_ = nullptr;
            break;
        default: break;
    }
    return ui::DefWindowProcW(h, msg, w, l);
}

// Writes one row: the image id goes into the image control's user data for rows() to read back,
// the sign goes in as its text, and both controls repaint.
void ChecklistDialog::show_row(int row, const Row& value) {
    assert(row >= 0 && row < kRows && hwnd_);
    const ui::HWND image = ui::GetDlgItem(hwnd_, kRowIds[row].image);
    const ui::HWND text = ui::GetDlgItem(hwnd_, kRowIds[row].text);
    ui::SetWindowLongPtrW(image, ui::GWLP_USERDATA, value.image);
    ui::SetWindowTextW(image, image_sign(value.image).c_str());
    ui::SetWindowTextW(text, value.text.c_str());
    ui::InvalidateRect(image, nullptr, 1);
    ui::InvalidateRect(text, nullptr, 1);
}

// Runs the checks synchronously: the dialog is marked busy and shows the wait cursor, and
// run_checks calls show_row for every update before the previous cursor comes back. A 10 ms timer
// then clears the busy state from the message loop; if no timer can be set, it is cleared here at
// once.
void ChecklistDialog::refresh() {
    if (!hwnd_) return;
    ui::set_window_busy(hwnd_, 1);
    const ui::HCURSOR previous = ui::SetCursor(ui::LoadCursorW(nullptr, ui::IDC_WAIT));
    run_checks(settings_, [this](int row, const Row& value) { show_row(row, value); });
    ui::SetCursor(previous);
    if (!ui::SetTimer(hwnd_, kWorkDoneTimer, 10)) ui::set_window_busy(hwnd_, 0);
}

// Dispatches queued messages until the queue is empty or the window is destroyed; after create
// this delivers the posted first paint and so runs the checks.
void ChecklistDialog::run_pending() {
    ui::MSG m{};
    while (hwnd_ && ui::PeekMessageW(&m, ui::PM_REMOVE)) ui::DispatchMessageW(&m);
}

// Returns -1 without a window; otherwise it returns whatever ended the loop (kExit or IDCANCEL
// from procedure), and the window is destroyed before returning.
ui::INT_PTR ChecklistDialog::run_modal() {
    if (!hwnd_) return -1;
    const ui::INT_PTR result = ui::RunModalLoop(hwnd_);
    if (hwnd_ && ui::IsWindow(hwnd_)) ui::DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    return result;
}

// Reads back what show_row wrote, so it needs a live window: the image id from each image
// control's user data and the text from each edit.
Rows ChecklistDialog::rows() const {
    Rows rows;
    for (int r = 0; r < kRows; ++r) {
        rows[static_cast<std::size_t>(r)].image = static_cast<int>(
            ui::GetWindowLongPtrW(ui::GetDlgItem(hwnd_, kRowIds[r].image), ui::GWLP_USERDATA));
        rows[static_cast<std::size_t>(r)].text = ui::window_text(ui::GetDlgItem(hwnd_, kRowIds[r].text));
    }
    return rows;
}

// The label's current text; row must be 0 to 3 and the window must still exist.
std::u16string ChecklistDialog::label(int row) const { return ui::window_text(ui::GetDlgItem(hwnd_, kLabelIds[row])); }

}  // namespace Vettra
