// A window and its visible controls as text, for transcripts and for a
// person at a terminal: the caption, then each control in creation order:
// static texts as they are, tree views as their rows (indented two blanks
// per level; "+" collapsed and "-" expanded items with children; "> "
// marks the selection), edits as their lines after "| " (a password field
// as one asterisk per character), combo boxes as "[text]", and the push buttons on one line ("buttons: ..."), a disabled
// one in parentheses, one without text as "[id]".
#pragma once

#include <string>

#include "platform/ui/window.h"

namespace ui {

// UTF-8; every line ends with "\n" and is indented by `indent` blanks
// below the caption line.
std::string render_window(HWND hwnd, int indent = 2);

}  // namespace ui
