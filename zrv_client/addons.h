// Host add-ons that cannot coexist with compliance mode.
#pragma once

namespace ZRV {
// Disables the incompatible add-ons before the ZRV classes are registered.
void disable_incompatible_addons();
}  // namespace ZRV
