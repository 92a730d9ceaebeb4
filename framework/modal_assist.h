// ModalAssist: makes an extension's own dialog modal over the host by
// disabling the thread's other top-level windows for its lifetime.
//
// Threads: made, used and destroyed on one user-interface thread. The
// objects alive on a thread are known to that thread (innermost), so that a
// dialog's timer can keep the windows disabled while a window of someone
// else (the provider's password prompt) may enable them again.
#pragma once

#include <utility>
#include <vector>

#include "platform/ui/window.h"

namespace Hxf {

class ModalAssist {
public:
    ModalAssist();
    ~ModalAssist();
    ModalAssist(const ModalAssist&) = delete;
    ModalAssist& operator=(const ModalAssist&) = delete;

    // The newest object alive on the calling thread, or null.
    static ModalAssist* innermost();
    // The windows that were enabled when this object disabled them.
    std::vector<ui::HWND> recorded_enabled() const;
    // Disables again every window of recorded_enabled() that still exists.
    void disable_again() const;

private:
    // Each top-level window of the thread with whether it was enabled.
    std::vector<std::pair<ui::HWND, bool>> windows_;
    ModalAssist* previous_ = nullptr;  // the thread's object made before this one
};

}  // namespace Hxf
