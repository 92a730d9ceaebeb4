// The ZRV client's string table. "PLOTA" and the other brand tokens are
// replaced with the product names when the strings are loaded.
#include "framework/zem_string.h"
#include "zrv_client/resource.h"

namespace {
const sys::StringResource kStrings[] = {
    {ZRV::ids::kCaptionClient, 0, u"ZRV Client"},
    {ZRV::ids::kCaptionBlocked, 0, u"ZRV Client"},
    {ZRV::ids::kVersionRequired, 0,
     u"ZRV Client cannot be loaded because PLOTA requires version %3.%4 or newer.  "
     u"Please get the latest version of ZRV Client from https://www.morvane.com/zrv (it works with PLOTA %1.%2)."},
    {ZRV::ids::kCaptionVersion, 0, u"ZRV Client"},
};
}  // namespace

ZEM_MODULE_STRINGS(kStrings)
