// String-table ids of the ZRV client.
#pragma once

namespace ZRV::ids {
constexpr unsigned kCaptionClient = 102;       // "ZRV Client"
constexpr unsigned kCaptionBlocked = 106;      // "ZRV Client"
constexpr unsigned kVersionRequired = 265;     // %3.%4: the host's version
constexpr unsigned kCaptionVersion = 266;      // "ZRV Client"
}  // namespace ZRV::ids
