// PasswordDlg (dialog 113): a small prompt for one password, such as the
// password of a PFX file the key-management dialog imports. The caller sets
// the caption, the prompt text (static 1032), the field's label (static
// 1033) and the help topic; edit 1020 is a password field, and OK, Cancel
// and Help (9) end it or ask the host's help.
//
// Threads: the user-interface thread. Nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>

#include "platform/ui/window.h"

namespace Sigilant {

class PasswordDlg {
public:
    static constexpr int kPromptId = 1032, kLabelId = 1033, kPasswordId = 1020, kHelpId = 9;
    // The most characters of a typed password that are taken.
    static constexpr std::size_t kMaxPassword = 2048;

    PasswordDlg(std::u16string caption, std::u16string prompt, std::u16string label, std::u16string helpTopic);
    ~PasswordDlg();
    PasswordDlg(const PasswordDlg&) = delete;
    PasswordDlg& operator=(const PasswordDlg&) = delete;

    // IDOK with Password() set, IDCANCEL, or -1 when the dialog could not be made.
    ui::INT_PTR DoModal(ui::HWND owner);
    // The typed text after OK; empty otherwise.
    const std::u16string& Password() const { return password_; }

private:
    std::u16string caption_, prompt_, label_, helpTopic_;
    std::u16string password_;
};

}  // namespace Sigilant
