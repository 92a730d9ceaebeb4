// Every GUID that crosses a deliverable boundary: interface ids, class ids
// and categories. One place, so that all modules agree.
#pragma once

#include "platform/com/guid.h"

namespace guids {

// Strings
constexpr IID IID_IZEMString = make_guid("FC5FB8E6-D12D-4DC1-897A-F5249C4CD07D");
constexpr IID IID_IAutoZEMString = make_guid("738B0478-C847-4CBC-9409-580A00D428F7");

}  // namespace guids
