// String-table ids of the ZRV client.
#pragma once

namespace ZRV::ids {
constexpr unsigned kCaptionClient = 102;       // "ZRV Client"
constexpr unsigned kCaptionBlocked = 106;      // "ZRV Client"
constexpr unsigned kBlockedOperation = 114;
constexpr unsigned kChannelTitleChanged = 170;    // %1 channel (from 1), %2 new title
constexpr unsigned kChannelEnabledChanged = 174;  // %1 channel, %2 "1" or "0"
constexpr unsigned kSpeedChanged = 176;           // %1 the new speed
constexpr unsigned kChannelDisplayChanged = 178;  // %1 channel
constexpr unsigned kDisplaySettingsChanged = 180;
constexpr unsigned kVersionRequired = 265;     // %3.%4: the host's version
constexpr unsigned kCaptionVersion = 266;      // "ZRV Client"
constexpr unsigned kPlainSaveQuestion = 280;
constexpr unsigned kCaptionPlainSave = 281;    // "ZRV Client"
constexpr unsigned kZrvDocument = 282;
constexpr unsigned kNonZrvDocument = 283;
constexpr unsigned kNeverSaved = 284;
constexpr unsigned kUnmodified = 285;
constexpr unsigned kModified = 286;
constexpr unsigned kUnknownEvent = 287;
constexpr unsigned kIncompatibleAddOns = 300;    // more than one add-on will be disabled
constexpr unsigned kIncompatibleAddOn = 301;     // one add-on will be disabled
}  // namespace ZRV::ids
