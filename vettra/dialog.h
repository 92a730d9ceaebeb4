// Dialog 102, "Morvane ZRV Checklist", on the window model: four check rows
// (label, image, read-only text), the version line, Refresh and Exit. The
// checks run at the dialog's first paint and at every Refresh, on the
// dialog's thread, each row written and repainted as soon as it is known.
//
// A row's image is a static control holding the image's resource id (its
// user data) and, as its text, the sign a person reads for it at a terminal
// ("✓", "✗" or "?"). Belongs to the thread that created it; nothing throws.
#pragma once

#include <array>
#include <string>

#include "platform/ui/window.h"
#include "vettra/bitmaps.h"
#include "vettra/checks.h"

namespace Vettra {

inline constexpr const char16_t* kCaption = u"Morvane ZRV Checklist";

// The sign of an image for a text display: a tick, a cross, a question mark.
std::u16string image_sign(int image);

class ChecklistDialog {
public:
    explicit ChecklistDialog(CheckSettings settings);
    ~ChecklistDialog();
    ChecklistDialog(const ChecklistDialog&) = delete;
    ChecklistDialog& operator=(const ChecklistDialog&) = delete;

    // Makes the dialog, hidden, with its controls, and initialises it: the
    // version text is set and the first paint is on its way. Null on failure.
    ui::HWND create(ui::HWND owner = nullptr);
    ui::HWND handle() const { return hwnd_; }
    // Shows the dialog and runs it until Exit (or a close); the dialog is
    // destroyed then. Returns the modal loop's result.
    ui::INT_PTR run_modal();
    // Runs the messages waiting for the dialog (the first paint among them).
    void run_pending();
    // One check run, as Refresh makes it.
    void refresh();

    // What the rows show now.
    Rows rows() const;
    std::u16string label(int row) const;
    const Bitmap& image(int id) const;

private:
    ui::LRESULT procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l);
    void show_row(int row, const Row& value);
    void load_images();

    CheckSettings settings_;
    ui::HWND hwnd_ = nullptr;
    // The first paint runs the checks once; later paints only paint.
    bool firstPaint_ = true;
    std::array<Bitmap, 3> images_;
};

}  // namespace Vettra
