// Host add-ons that cannot coexist with compliance mode: at start-up they are
// disabled, and the person is told which of them were active.
#pragma once

#include <string>
#include <vector>

#include "interfaces/host.h"
#include "platform/ui/window.h"

namespace ZRV {

// The names of the active add-ons that are incompatible, in the host's order;
// empty when the host offers no add-on list.
std::vector<std::u16string> incompatible_active_addons(IHXFApplication* app);

// The warning's text: the sentence for one or several add-ons, then each name.
std::u16string addon_warning_text(const std::vector<std::u16string>& names);

// Shows the warning (dialog 267) modally; returns whether it ended with OK
// and sets dontShowAgain from its check box.
bool show_addon_warning(ui::HWND owner, const std::vector<std::u16string>& names, bool& dontShowAgain);

// Decides and, when so, disables both incompatible classes through the
// class-object manager. Runs before the ZRV classes are registered.
void disable_incompatible_addons();

}  // namespace ZRV
