// The key-management dialog's entry: shown modally over `owner` (the host's
// main window when null). The dialog itself is not part of this build yet;
// until it is, a box says so, and the callers (the Key Management command
// and the sign-document dialog's button) go on as after the dialog.
#pragma once

#include "platform/ui/window.h"

namespace Sigilant {

void ShowKeyManagement(ui::HWND owner);

}  // namespace Sigilant
