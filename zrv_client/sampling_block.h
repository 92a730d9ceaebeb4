// Sampling blocked until the document is signed: the dialog that tells the
// person so.
#pragma once

#include "platform/ui/window.h"

namespace ZRV {

// Shows dialog 109 modally; 1 when it ended with OK, 2 with Cancel.
ui::INT_PTR show_sampling_blocked(ui::HWND owner);

}  // namespace ZRV
