// The checklist program's resource identifiers and its version text.
#pragma once

namespace Vettra::resources {

constexpr int kDialog = 102;
constexpr int kIcon = 128;

// The row images.
constexpr int kPassed = 138;
constexpr int kFailed = 139;
constexpr int kNotDetermined = 140;

// Dialog 102's controls: per row its text field and image.
constexpr int kHostText = 1000, kServiceText = 1001, kClockText = 1002, kUserText = 1013;
constexpr int kHostImage = 1004, kServiceImage = 1006, kClockImage = 1007, kUserImage = 1012;
constexpr int kRefresh = 1005;
constexpr int kExit = 1009;
constexpr int kVersionText = 1010;
constexpr int kVersionLabel = 1011;

// The ProductVersion of the program's version resource.
inline constexpr const char16_t* kProductVersion = u"1.0.0.1";

}  // namespace Vettra::resources
