/*
 * Keeps the bands of every rebar window in one process-wide map from window to band list, guarded
 * by a single mutex. Inserting copies the fields the band's mask names into a RebarBand, and
 * reading copies back only those the caller's mask names. WM_DESTROY drops the window's list, and
 * rebar_bands hands out a copy.
 */
#include "platform/ui/rebar.h"

#include <map>
#include <mutex>

namespace ui {

namespace {
std::mutex g_lock;
std::map<HWND, std::vector<RebarBand>>& bands() {
    static std::map<HWND, std::vector<RebarBand>> b;
    return b;
}
}  // namespace

LRESULT RebarWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case RB_INSERTBANDW: {
            auto* info = reinterpret_cast<const REBARBANDINFOW*>(lParam);
            // A null pointer or a structure smaller than REBARBANDINFOW is refused with FALSE.
            if (!info || info->cbSize < sizeof(REBARBANDINFOW)) return FALSE;
            RebarBand b;
            b.mask = info->fMask;
            if ((info->fMask & RBBIM_TEXT) && info->lpText) b.text = info->lpText;
            if (info->fMask & RBBIM_CHILD) b.child = info->hwndChild;
            if (info->fMask & RBBIM_CHILDSIZE) {
                b.minChildWidth = info->cxMinChild;
                b.minChildHeight = info->cyMinChild;
            }
            if (info->fMask & RBBIM_SIZE) b.width = info->cx;
            if (info->fMask & RBBIM_IDEALSIZE) b.idealWidth = info->cxIdeal;
            if (info->fMask & RBBIM_HEADERSIZE) b.headerWidth = info->cxHeader;
            std::lock_guard g(g_lock);
            // The first insert creates the window's list.
            auto& list = bands()[hwnd];
            // Read as signed so that a WPARAM of -1 is negative; any negative or past-the-end
            // index appends, so with three bands index 5 lands at index 3.
            auto index = static_cast<std::intptr_t>(wParam);
            if (index < 0 || static_cast<std::size_t>(index) >= list.size())
                list.push_back(std::move(b));
            else
                list.insert(list.begin() + index, std::move(b));
            return TRUE;
        }
        case RB_GETBANDCOUNT: {
            std::lock_guard g(g_lock);
            auto it = bands().find(hwnd);
            return it == bands().end() ? 0 : static_cast<LRESULT>(it->second.size());
        }
        case RB_GETBANDINFOW: {
            auto* info = reinterpret_cast<REBARBANDINFOW*>(lParam);
            std::lock_guard g(g_lock);
            auto it = bands().find(hwnd);
            if (!info || it == bands().end() || wParam >= it->second.size()) return FALSE;
            const RebarBand& b = it->second[wParam];
            // The text is cut to cch - 1 characters and then terminated: "Address" with cch 4
            // gives "Add".
            if ((info->fMask & RBBIM_TEXT) && info->lpText && info->cch > 0) {
                auto* out = const_cast<char16_t*>(info->lpText);
                std::size_t n = std::min<std::size_t>(b.text.size(), info->cch - 1);
                b.text.copy(out, n);
                out[n] = 0;
            }
            if (info->fMask & RBBIM_CHILD) info->hwndChild = b.child;
            if (info->fMask & RBBIM_CHILDSIZE) {
                info->cxMinChild = b.minChildWidth;
                info->cyMinChild = b.minChildHeight;
            }
            if (info->fMask & RBBIM_SIZE) info->cx = b.width;
            if (info->fMask & RBBIM_IDEALSIZE) info->cxIdeal = b.idealWidth;
            if (info->fMask & RBBIM_HEADERSIZE) info->cxHeader = b.headerWidth;
            return TRUE;
        }
        case WM_DESTROY: {
            std::lock_guard g(g_lock);
            bands().erase(hwnd);
            // Falls through to DefWindowProcW so the default destroy handling still runs.
            break;
        }
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

std::vector<RebarBand> rebar_bands(HWND rebar) {
    std::lock_guard g(g_lock);
    auto it = bands().find(rebar);
    // A copy, so the caller reads the bands without holding the lock.
    return it == bands().end() ? std::vector<RebarBand>{} : it->second;
}

}  // namespace ui
