// Interfaces the ZRV client offers to the host and to the other extensions.
#pragma once

#include "interfaces/host.h"

// Marks a file class as one of the ZRV client's signed-container classes.
struct ITarLockbytesFileDescClass : IUnknown {
    static constexpr IID iid = guids::IID_ITarLockbytesFileDescClass;
    using base = IUnknown;
};
