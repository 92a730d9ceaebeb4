// ModalAssist: makes an extension's own dialog modal over the host by
// disabling the thread's other top-level windows for its lifetime.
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

private:
    // Each top-level window of the thread with whether it was enabled.
    std::vector<std::pair<ui::HWND, bool>> windows_;
};

}  // namespace Hxf
