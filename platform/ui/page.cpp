/*
 * Maps each window to the page it shows, in one process-wide map behind a mutex, holding pointers
 * it does not own. find_page checks the window itself, then walks its children until one has a
 * page.
 */
#include "platform/ui/page.h"

#include <map>
#include <mutex>

namespace ui {
namespace {

struct Pages {
    std::mutex lock;
    std::map<HWND, Page*> byWindow;
};
Pages& pages() {
    static Pages p;
    return p;
}

Page* page_of(HWND window) {
    std::lock_guard g(pages().lock);
    auto it = pages().byWindow.find(window);
    return it == pages().byWindow.end() ? nullptr : it->second;
}

}  // namespace

void set_window_page(HWND window, Page* page) {
    std::lock_guard g(pages().lock);
    if (page)
        pages().byWindow[window] = page;
    else
        pages().byWindow.erase(window);
}

Page* find_page(HWND window) {
    if (!window) return nullptr;
    if (Page* p = page_of(window)) return p;
    Page* found = nullptr;
    // Returning 0 after a match ends the walk, so found keeps the first child page.
    EnumChildWindows(window, [&](HWND child) {
        found = page_of(child);
        return found ? 0 : 1;
    });
    return found;
}

}  // namespace ui
