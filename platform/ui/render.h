// A window and its visible controls as text, for transcripts and for a
// person at a terminal: the caption, then each control in creation order:
// static texts as they are, tree views as their rows (indented two blanks
// per level; "+" collapsed and "-" expanded items with children; "> "
// marks the selection), edits as their lines after "| " (a password field
// as one asterisk per character), combo boxes as "[text]", list views as
// their column headers after "# " and then one line per item, its cells
// joined by " | " (list_row_text) after "> " for a selected item or two
// blanks for the others ("  (no rows)" for an empty list), and the push
// buttons on one line ("buttons: ..."), a disabled one in parentheses, one
// without text as "[id]". A list of certificates:
//   # Name | Email | Validity
//   > Alice | a@x | OK
//     Bob | b@x | unknown
#pragma once

#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace ui {

// UTF-8; every line ends with "\n" and is indented by `indent` blanks
// below the caption line.
std::string render_window(HWND hwnd, int indent = 2);
// A list-view row's (or header's) cells as one UTF-8 line: "Alice | a@x | OK".
std::string list_row_text(const std::vector<std::u16string>& cells);

}  // namespace ui
