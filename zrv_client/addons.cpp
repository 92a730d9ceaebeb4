#include "zrv_client/addons.h"

namespace ZRV {

// The host's add-on list is not offered yet, so there is nothing to disable;
// the rules for which add-ons go and how the user is told arrive with it.
void disable_incompatible_addons() {}

}  // namespace ZRV
