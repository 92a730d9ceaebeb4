// The progress dialog of long audit-log operations (dialog 104): a progress
// bar and, when allowed, a Cancel button. While it is up every other
// top-level window of the thread is disabled (the framework's ModalAssist),
// and each progress step lets the thread's waiting messages through so that
// Cancel can be pressed. User-interface thread only.
#pragma once

#include <optional>

#include "framework/modal_assist.h"
#include "framework/zem_string.h"
#include "platform/ui/window.h"

namespace Annalix {

class ProgressDialog {
public:
    ProgressDialog(ui::HWND owner, bool cancelAllowed);
    ~ProgressDialog();
    ProgressDialog(const ProgressDialog&) = delete;
    ProgressDialog& operator=(const ProgressDialog&) = delete;

    void SetCaption(const ZEM::String& caption);
    // Moves the bar to the integer part of `percent` and handles what is
    // waiting; false once the user has canceled.
    bool SetProgress(double percent);
    bool canceled() const { return canceled_; }
    ui::HWND window() const { return dialog_; }

private:
    ui::LRESULT procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l);
    void pump();

    // The thread's other windows, disabled from before the dialog exists
    // until it goes or Cancel is pressed.
    std::optional<Hxf::ModalAssist> others_;
    ui::HWND dialog_ = nullptr;
    bool cancelAllowed_;
    bool canceled_ = false;
};

}  // namespace Annalix
