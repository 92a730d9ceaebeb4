// The ZRV client's string table. "PLOTA" and the other brand tokens are
// replaced with the product names when the strings are loaded.
#include "framework/zem_string.h"
#include "zrv_client/resource.h"

namespace {
using namespace ZRV::ids;
// Each entry pairs a resource identifier with its text. Markers %1 to %4 are filled in where the
// string is used. The channel-title message, for instance, takes the channel as %1 and the new
// title as %2, and the version message uses all four. Several captions share the same text under
// different identifiers. The middle field is 0 in every entry.
const sys::StringResource kStrings[] = {
    {kCaptionClient, 0, u"ZRV Client"},
    {kCaptionBlocked, 0, u"ZRV Client"},
    {kBlockedOperation, 0, u"This operation is blocked in ZRV documents to protect raw data."},
    {kChannelTitleChanged, 0, u"Dropping unmodified because channel %1 title changed to \"%2\""},
    {kChannelEnabledChanged, 0, u"Channel \"%1\" enabled was set to \"%2\"."},
    {kSpeedChanged, 0, u"Sampling speed changed \"%1\""},
    {kChannelDisplayChanged, 0, u"Changed the display info for channel \"%1\""},
    {kDisplaySettingsChanged, 0, u"Display info settings changed"},
    {kVersionRequired, 0,
     u"ZRV Client cannot be loaded because PLOTA requires version %3.%4 or newer.  "
     u"Please get the latest version of ZRV Client from https://www.morvane.com/zrv (it works with PLOTA %1.%2)."},
    {kCaptionVersion, 0, u"ZRV Client"},
    {kPlainSaveQuestion, 0,
     u"If you continue this save, the document will be converted to a standard Plotara document.  It will have lost "
     u"its ZRV status, even if the save is canceled while in progress.  Do you wish to continue?"},
    {kCaptionPlainSave, 0, u"ZRV Client"},
    {kZrvDocument, 0, u"ZRV Document"},
    {kNonZrvDocument, 0, u"Non-ZRV Document"},
    {kNeverSaved, 0, u"Never Saved"},
    {kUnmodified, 0, u"Unmodified"},
    {kModified, 0, u"Modified"},
    {kUnknownEvent, 0, u"ZRV detected an unknown event "},
    {kIncompatibleAddOns, 0,
     u"The following PLOTA addons are not compatible with the use of ZRV Client and will be disabled:"},
    {kIncompatibleAddOn, 0, u"The following PLOTA addon is not compatible with the use of ZRV Client and will be disabled:"},
};
}  // namespace

// Registers the table with the module so that the identifiers resolve to these texts.
ZEM_MODULE_STRINGS(kStrings)
