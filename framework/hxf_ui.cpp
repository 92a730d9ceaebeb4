// The parts of the host glue that show or change windows.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "framework/hxf.h"
#include "framework/modal_assist.h"
#include "platform/ui/msgbox.h"

namespace Hxf {

[[noreturn]] void host_framework_missing(const ZEM::String& path) {
    ZEM::String text(u"Plota failed to load ");
    text += path;
    ui::MessageBoxW(nullptr, text.c_str(), u"Plota load failed", ui::MB_OK);
    std::exit(-1);
}

namespace {
// The newest object alive on this thread; each keeps the one before it. A
// plain pointer: a thread-local object with a destructor in a library the
// host loads at run time costs every thread's exit a registration.
thread_local ModalAssist* newest = nullptr;
}  // namespace

ModalAssist::ModalAssist() {
    DWORD self = static_cast<DWORD>(getpid());
    ui::EnumThreadWindows(ui::GetCurrentThreadId(), [&](ui::HWND w) -> BOOL {
        DWORD process = 0;
        ui::GetWindowThreadProcessId(w, &process);
        if (process == self && !(ui::GetWindowLongPtrW(w, ui::GWL_STYLE) & ui::WS_CHILD))
            windows_.emplace_back(w, ui::IsWindowEnabled(w) != 0);
        return 1;
    });
    for (auto& [w, enabled] : windows_)
        if (enabled) ui::EnableWindow(w, 0);
    previous_ = newest;
    newest = this;
}

ModalAssist::~ModalAssist() {
    // Objects end in the reverse order of their making (they live on the stack).
    if (newest == this) newest = previous_;
    for (auto& [w, enabled] : windows_)
        if (enabled && ui::IsWindow(w)) ui::EnableWindow(w, 1);
}

ModalAssist* ModalAssist::innermost() { return newest; }

std::vector<ui::HWND> ModalAssist::recorded_enabled() const {
    std::vector<ui::HWND> out;
    for (const auto& [w, enabled] : windows_)
        if (enabled) out.push_back(w);
    return out;
}

void ModalAssist::disable_again() const {
    for (const auto& [w, enabled] : windows_)
        if (enabled && ui::IsWindow(w) && ui::IsWindowEnabled(w)) ui::EnableWindow(w, 0);
}

}  // namespace Hxf
