// The progress dialog of long audit-log operations (dialog 104): a progress
// bar and, when allowed, a Cancel button. While it is up every other
// top-level window of the thread is disabled, and each progress step lets
// the thread's waiting messages through so that Cancel can be pressed.
#pragma once

#include <vector>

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
    void enable_others();
    void pump();

    ui::HWND dialog_ = nullptr;
    bool cancelAllowed_;
    bool canceled_ = false;
    std::vector<ui::HWND> disabled_;
};

}  // namespace Annalix
