// What every ui test starts from and leaves behind: no driver, the real
// clock, and no windows, messages or quit flag on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/driver.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"

namespace uitest {

inline void clear_thread() {
    std::vector<ui::HWND> windows;
    ui::EnumThreadWindows(ui::GetCurrentThreadId(), [&](ui::HWND h) {
        windows.push_back(h);
        return ui::TRUE;
    });
    // Their procedures may refer to a finished test's locals.
    for (ui::HWND h : windows) ui::SetWindowProc(h, {});
    for (ui::HWND h : windows) ui::DestroyWindow(h);
    ui::MSG m;
    while (ui::PeekMessageW(&m, ui::PM_REMOVE)) {
    }
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override { clear_thread(); }
    void TearDown() override {
        ui::set_driver(nullptr);
        ui::set_clock_mode(ui::ClockMode::Real);
        clear_thread();
    }
};

// A procedure that records the messages it gets (and hands them on).
struct Recorder {
    struct Entry {
        ui::HWND hwnd;
        ui::UINT msg;
        ui::WPARAM wParam;
        ui::LPARAM lParam;
    };
    std::vector<Entry> entries;
    ui::WNDPROC proc() {
        return [this](ui::HWND h, ui::UINT m, ui::WPARAM w, ui::LPARAM l) {
            entries.push_back({h, m, w, l});
            return ui::DefWindowProcW(h, m, w, l);
        };
    }
    std::vector<ui::UINT> messages(ui::UINT only = 0) const {
        std::vector<ui::UINT> r;
        for (auto& e : entries)
            if (!only || e.msg == only) r.push_back(e.msg);
        return r;
    }
};

}  // namespace uitest
