/*
 * Stands in for the common-controls parts that tool bars use. InitCommonControlsEx succeeds only
 * when dwSize matches and set_common_controls_usable has not turned the library off. Image lists
 * are counted numeric handles with no images behind them. ToolbarWindowProc keeps, per window
 * handle in a mutex-guarded map, what its messages set so that it can be read back. A window's
 * record is made by its first tool-bar message and dropped on WM_DESTROY.
 */
#include "platform/ui/toolbar.h"

#include <atomic>
#include <map>
#include <mutex>

namespace ui {

namespace {

std::atomic<bool> g_usable{true};
std::atomic<int> g_imageLists{0};
// Each created list takes the next value as its handle, so handles made here are distinct and not
// null.
std::atomic<std::uintptr_t> g_nextImageList{0x2000};

struct BarState {
    DWORD extendedStyle = 0;
    UINT buttonStructSize = 0;
    HIMAGELIST imageList = nullptr;
};
struct Bars {
    std::mutex lock;
    std::map<HWND, BarState> state;  // until the window is destroyed
};
Bars& bars() {
    static Bars b;
    return b;
}

}  // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
    return g_usable ? TRUE : FALSE;
}

void set_common_controls_usable(bool usable) { g_usable = usable; }

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
    // Non-positive sizes fail without being counted.
    if (cx <= 0 || cy <= 0) return nullptr;
    ++g_imageLists;
    return reinterpret_cast<HIMAGELIST>(g_nextImageList.fetch_add(1));
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    if (!list) return FALSE;
    --g_imageLists;
    return TRUE;
}

int live_image_lists() { return g_imageLists; }

LRESULT ToolbarWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Held only while the map is used; released before DefWindowProcW, which WM_DESTROY also
    // reaches after its record is erased.
    std::unique_lock g(bars().lock);
    switch (msg) {
        case WM_DESTROY:
            bars().state.erase(hwnd);
            break;
        case TB_BUTTONSTRUCTSIZE:
            bars().state[hwnd].buttonStructSize = static_cast<UINT>(wParam);
            return 0;
        case TB_SETIMAGELIST: {
            BarState& s = bars().state[hwnd];
            HIMAGELIST previous = s.imageList;
            s.imageList = reinterpret_cast<HIMAGELIST>(lParam);
            return reinterpret_cast<LRESULT>(previous);
        }
        case TB_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(bars().state[hwnd].imageList);
        case TB_SETEXTENDEDSTYLE: {
            BarState& s = bars().state[hwnd];
            DWORD previous = s.extendedStyle;
            // Example: previous 0x0018, wParam 0x0010 and lParam 0 give (0x0018 & ~0x0010) | 0 =
            // 0x0008; wParam 0 makes the mask all bits, so lParam replaces every style.
            DWORD mask = wParam ? static_cast<DWORD>(wParam) : ~DWORD{0};
            s.extendedStyle = (previous & ~mask) | (static_cast<DWORD>(lParam) & mask);
            return previous;
        }
        case TB_GETEXTENDEDSTYLE:
            return bars().state[hwnd].extendedStyle;
        default:
            break;
    }
    g.unlock();
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

UINT toolbar_button_struct_size(HWND toolbar) {
    std::lock_guard g(bars().lock);
    // Uses find rather than operator[], so asking about an unknown window adds no record.
    auto it = bars().state.find(toolbar);
    return it == bars().state.end() ? 0 : it->second.buttonStructSize;
}

}  // namespace ui
