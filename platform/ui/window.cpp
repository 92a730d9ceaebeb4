/*
 * Keeps every window of the process in one registry behind one lock, with per-thread message
 * queues made when first needed and removed, along with that thread's windows, when the thread
 * ends. Functions ending in _locked assert that the caller holds the registry lock. Public calls
 * take the lock only to read or change records, and release it before sending messages or calling
 * procedures, which may call back into these functions. Destruction runs DestroyWindow, then
 * destroy_tree, then remove_window: owned windows of the same thread go first, WM_DESTROY reaches
 * a window before its children, and records are removed children first.
 */
#include "platform/ui/window.h"
#include "platform/ui/gdi.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/sys/errors.h"
#include "platform/ui/detail.h"
#include "platform/ui/message.h"

namespace ui {
namespace detail {

Registry& registry() {
    // Never destroyed: threads may still end (and clean up) during exit.
    static Registry* r = new Registry;
    return *r;
}

Window* find_locked(HWND h) {
    registry().lock.assert_held();
    if (!h) return nullptr;
    auto it = registry().windows.find(key(h));
    return it == registry().windows.end() ? nullptr : &it->second;
}

namespace {

// What a thread leaves behind when it ends: its windows go (without
// messages: their procedures may refer to the thread's dead objects), its
// queue goes, and whoever is still waiting on a message sent to it gets 0.
struct ThreadState {
    std::shared_ptr<Queue> queue;
    std::vector<HWND> modal;

    ~ThreadState() {
        // A thread that never needed a queue has nothing to clean up.
        if (!queue) return;
        DWORD me = queue->thread;
        {
            Registry& r = registry();
            std::lock_guard g(r.lock);
            for (auto it = r.windows.begin(); it != r.windows.end();) {
                if (it->second.queue != queue) {
                    ++it;
                    continue;
                }
                // Unlinks each removed window from its parent's children, which matters when the
                // parent belongs to another thread.
                if (Window* p = find_locked(it->second.parent)) std::erase(p->children, handle(it->first));
                it = r.windows.erase(it);
            }
            auto q = r.queues.find(me);
            // Only an entry that still holds this queue is erased, so a queue that another thread
            // registered under the same id stays.
            if (q != r.queues.end() && q->second == queue) r.queues.erase(q);
        }
        // The registry lock is released before the queue lock is taken, so the two are never held
        // together here; waiters are completed with 0 only after the queue lock is released too.
        std::deque<std::shared_ptr<SentMessage>> pending;
        {
            std::lock_guard g(queue->lock);
            queue->alive = false;
            pending.swap(queue->sent);
            queue->posted.clear();
            queue->timers.clear();
        }
        for (auto& s : pending) complete(s, 0);
    }
};

thread_local ThreadState state;

void invalid_handle() { sys::SetLastError(ERROR_INVALID_WINDOW_HANDLE); }

// Removes a window's record and timers once its messages have been sent.
void remove_window(HWND h) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard g(registry().lock);
        Window* w = find_locked(h);
        // Already gone, for example removed when its thread ended.
        if (!w) return;
        // The queue is moved out so that its timers can be killed after the registry lock is
        // released.
        q = std::move(w->queue);
        if (Window* p = find_locked(w->parent)) std::erase(p->children, h);
        registry().windows.erase(key(h));
    }
    kill_timers_of(h, q);
}

// WM_DESTROY to the window, then its children are destroyed; the window is
// marked as being destroyed already.
void destroy_tree(HWND h) {
    SendMessageW(h, WM_DESTROY, 0, 0);
    // Children are gathered under the lock and marked destroying, so a DestroyWindow on one of
    // them meanwhile returns FALSE, and one already being destroyed elsewhere is skipped;
    // recursing on the copy lets remove_window edit this window's children list.
    std::vector<HWND> children;
    {
        std::lock_guard g(registry().lock);
        if (Window* w = find_locked(h)) {
            for (HWND c : w->children) {
                Window* cw = find_locked(c);
                if (cw && !cw->destroying) {
                    cw->destroying = true;
                    children.push_back(c);
                }
            }
        }
    }
    for (HWND c : children) destroy_tree(c);
    remove_window(h);
}

HWND root_locked(HWND h) {
    registry().lock.assert_held();
    Window* w = find_locked(h);
    // Follows parents only, not owners; a missing parent stops the walk at the last window found,
    // and an unknown h gives null.
    while (w && w->parent) {
        Window* p = find_locked(w->parent);
        if (!p) break;
        h = w->parent;
        w = p;
    }
    return w ? h : nullptr;
}

bool owns_locked(HWND owner, HWND h) {
    // Whether `owner` is `h` or one of its owners; owner chains are free of
    // cycles because SetWindowLongPtrW refuses to make one.
    registry().lock.assert_held();
    // Walks from owner up its owner chain; the loop ends at a null or unknown owner.
    for (Window* w = find_locked(owner); w; w = find_locked(owner)) {
        if (owner == h) return true;
        owner = w->owner;
    }
    return false;
}

int copy_out(const std::u16string& s, char16_t* buffer, int size) {
    // Returns the number of characters copied, without the terminator: size 4 with Hello copies
    // Hel and returns 3; a null buffer or a size of 0 copies nothing.
    if (!buffer || size <= 0) return 0;
    int n = static_cast<int>(std::min<std::size_t>(s.size(), static_cast<std::size_t>(size - 1)));
    std::copy_n(s.data(), n, buffer);
    buffer[n] = u'\0';
    return n;
}

}  // namespace

std::shared_ptr<Queue> my_queue() {
    // Made on a thread's first call and registered by thread id, replacing any entry left under
    // that id.
    if (!state.queue) {
        auto q = std::make_shared<Queue>(GetCurrentThreadId());
        std::lock_guard g(registry().lock);
        registry().queues[q->thread] = q;
        state.queue = q;
    }
    return state.queue;
}

std::shared_ptr<Queue> queue_of(DWORD thread) {
    std::lock_guard g(registry().lock);
    auto it = registry().queues.find(thread);
    return it == registry().queues.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> queue_of_window(HWND h, DWORD* thread) {
    std::lock_guard g(registry().lock);
    Window* w = find_locked(h);
    if (!w) return nullptr;
    // *thread is set only when the window exists.
    if (thread) *thread = w->thread;
    return w->queue;
}

std::vector<HWND>& modal_stack() { return state.modal; }

LRESULT call_procedure(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<const WNDPROC> proc;
    {
        std::lock_guard g(registry().lock);
        Window* w = find_locked(h);
        // A gone window, or a window of another thread, is not called here, and the answer is 0.
        if (!w || w->thread != GetCurrentThreadId()) return 0;
        // The procedure is held through its own shared pointer, so a SetWindowProc that replaces
        // it during the call does not free the one running.
        proc = w->proc;
    }
    if (proc && *proc) return (*proc)(h, msg, wParam, lParam);
    return DefWindowProcW(h, msg, wParam, lParam);
}

HWND find_top_level(const char16_t* className, const char16_t* text, bool visibleOnly) {
    std::lock_guard g(registry().lock);
    auto& ws = registry().windows;
    for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
        const Window& w = it->second;
        // Top-level windows only; a null class or text matches any. The scan runs from the last
        // key to the first and returns the first match.
        if (w.parent || (className && w.className != className) || (text && w.text != text)) continue;
        if (!visibleOnly || (w.style & WS_VISIBLE)) return handle(it->first);
    }
    return nullptr;
}

}  // namespace detail

using detail::find_locked;
using detail::registry;

DWORD GetCurrentThreadId() {
    // Looked up once per thread and then cached.
    thread_local DWORD id = static_cast<DWORD>(::gettid());
    return id;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    DWORD thread = 0;
    {
        std::lock_guard g(registry().lock);
        if (detail::Window* w = find_locked(hwnd)) thread = w->thread;
    }
    // A thread id of 0 means the window was not found.
    if (!thread) {
        detail::invalid_handle();
        return 0;
    }
    if (processId) *processId = static_cast<DWORD>(::getpid());
    return thread;
}

HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName, DWORD style,
                     HWND parent, int id, WNDPROC proc, void* param) {
    if (!className) {
        sys::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // my_queue takes the registry lock itself, so the queue is fetched before this function takes
    // it.
    std::shared_ptr<detail::Queue> queue = detail::my_queue();
    HWND h = nullptr;
    {
        std::lock_guard g(registry().lock);
        detail::Window* p = find_locked(parent);
        if (parent && !p) {
            detail::invalid_handle();
            return nullptr;
        }
        if ((style & WS_CHILD) && !p) {
            sys::SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        detail::Window w;
        w.thread = GetCurrentThreadId();
        w.queue = std::move(queue);
        w.className = className;
        w.text = windowName ? windowName : u"";
        w.style = style;
        w.exStyle = exStyle;
        w.id = id;
        if (proc) w.proc = std::make_shared<const WNDPROC>(std::move(proc));
        // A child gets a parent and no owner; a top-level window given a parent is owned by that
        // window's root instead, so a popup made over a button in dialog D is owned by D.
        if (style & WS_CHILD)
            w.parent = parent;
        else if (parent)
            w.owner = detail::root_locked(parent);
        // Handles come from a counter and are not reused.
        h = detail::handle(registry().next++);
        if (p && (style & WS_CHILD)) p->children.push_back(h);
        registry().windows.emplace(detail::key(h), std::move(w));
    }
    CREATESTRUCTW cs{param, parent, id, style, exStyle, windowName, className};
    // WM_CREATE is sent after the lock is released; if the procedure answers -1, the window is
    // destroyed and the call fails with null.
    if (SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    return h;
}

BOOL DestroyWindow(HWND hwnd) {
    DWORD me = GetCurrentThreadId();
    std::vector<HWND> owned;
    {
        std::lock_guard g(registry().lock);
        detail::Window* w = find_locked(hwnd);
        if (!w) {
            detail::invalid_handle();
            return FALSE;
        }
        // Only the window's own thread can destroy it.
        if (w->thread != me) {
            sys::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A second call during a destruction fails.
        if (w->destroying) return FALSE;
        w->destroying = true;
        for (auto& [k, o] : registry().windows) {
            // Owned windows are top-level windows whose owner is this one; children are left to
            // destroy_tree.
            if (o.owner != hwnd || o.parent) continue;
            if (o.thread == me)
                owned.push_back(detail::handle(k));
            else
                o.owner = nullptr;  // another thread's window cannot be destroyed from here
        }
    }
    // Owned windows of this thread go first, and each takes its own owned windows with it.
    for (HWND o : owned) DestroyWindow(o);
    detail::destroy_tree(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    std::lock_guard g(registry().lock);
    return find_locked(hwnd) ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_SETTEXT: {
        std::lock_guard g(registry().lock);
        detail::Window* w = find_locked(hwnd);
        if (!w) return FALSE;
        auto text = reinterpret_cast<const char16_t*>(lParam);
        w->text = text ? text : u"";
        return TRUE;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case 0x0030:  // WM_SETFONT: every window keeps the font it is given (gdi.h)
        detail::remember_font(hwnd, reinterpret_cast<HFONT__*>(wParam));
        return 0;
    case 0x0031:  // WM_GETFONT
        return reinterpret_cast<LRESULT>(window_font(hwnd));
    case BM_GETCHECK:
    case BM_SETCHECK: {
        std::lock_guard g(registry().lock);
        detail::Window* w = find_locked(hwnd);
        if (!w) return 0;
        // Any value but BST_CHECKED unchecks; the new check state is answered.
        if (msg == BM_SETCHECK) w->check = wParam == static_cast<WPARAM>(BST_CHECKED) ? BST_CHECKED : BST_UNCHECKED;
        return w->check;
    }
    case BM_CLICK: {
        // A button tells its parent, as a person's click would; an automatic
        // check box turns its check over first.
        HWND parent = nullptr;
        int id = 0;
        {
            std::lock_guard g(registry().lock);
            detail::Window* w = find_locked(hwnd);
            // Only windows of class Button react to a click.
            if (!w || w->className != u"Button") return 0;
            if ((w->style & BS_TYPEMASK) == BS_AUTOCHECKBOX) w->check = w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            parent = w->parent;
            id = w->id;
        }
        // Sent after the lock is released: WM_COMMAND with the id in the low word, BN_CLICKED in
        // the high word and the button in lParam; a button without a parent tells no one.
        if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
        return 0;
    }
    default:
        // Messages not listed are answered with 0 and have no effect.
        return 0;
    }
}

bool is_check_box(HWND hwnd) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    // Only automatic check boxes count, not other button styles.
    return w && w->className == u"Button" && (w->style & BS_TYPEMASK) == BS_AUTOCHECKBOX;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    // Gives 0 when the dialog has no child with that id.
    return button ? static_cast<UINT>(SendMessageW(button, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND button = GetDlgItem(dialog, id);
    if (!button) return FALSE;
    SendMessageW(button, BM_SETCHECK, check, 0);
    return TRUE;
}

WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc) {
    std::shared_ptr<const WNDPROC> old;
    {
        std::lock_guard g(registry().lock);
        detail::Window* w = find_locked(hwnd);
        if (!w) {
            detail::invalid_handle();
            return {};
        }
        // A null procedure leaves the window to DefWindowProcW; the previous procedure, or an
        // empty one, is returned.
        old = std::exchange(w->proc, proc ? std::make_shared<const WNDPROC>(std::move(proc)) : nullptr);
    }
    return old ? *old : WNDPROC{};
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    BOOL wasDisabled = FALSE;
    {
        std::lock_guard g(registry().lock);
        detail::Window* w = find_locked(hwnd);
        if (!w) {
            detail::invalid_handle();
            return FALSE;
        }
        // Example: a disabled window given enable TRUE has wasDisabled TRUE, equal to the
        // normalized enable, so WM_ENABLE is sent; enabling a window that is already enabled sends
        // nothing.
        wasDisabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
    }
    // Controls drop their pressed state and capture when disabled, so they
    // are told of a change, as on Windows.
    if (wasDisabled == (enable ? TRUE : FALSE)) SendMessageW(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL set_window_busy(HWND hwnd, BOOL busy) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    if (!w) return FALSE;
    // Stored as a flag on the record; it does not touch WS_DISABLED.
    w->busy = busy != FALSE;
    return TRUE;
}

BOOL is_window_busy(HWND hwnd) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    return w && w->busy ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    if (!w) {
        detail::invalid_handle();
        return FALSE;
    }
    BOOL wasVisible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    // Any command other than SW_HIDE shows the window; the previous visibility is returned.
    if (command == SW_HIDE)
        w->style &= ~WS_VISIBLE;
    else
        w->style |= WS_VISIBLE;
    return wasVisible;
}

BOOL IsWindowVisible(HWND hwnd) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    if (!w) return FALSE;
    // A window is visible only if it and each parent up the chain have WS_VISIBLE; owners do not
    // count, and a missing parent makes it invisible.
    for (;;) {
        if (!(w->style & WS_VISIBLE)) return FALSE;
        if (!w->parent) return TRUE;
        w = find_locked(w->parent);
        if (!w) return FALSE;
    }
}

BOOL SetWindowTextW(HWND hwnd, const char16_t* text) {
    if (!IsWindow(hwnd)) {
        detail::invalid_handle();
        return FALSE;
    }
    // Goes through WM_SETTEXT, so the window's procedure sees the change and can refuse it by
    // answering 0.
    return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hwnd, char16_t* buffer, int size) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    // An unknown window copies an empty string, so the buffer still gets a terminator and 0 is
    // returned.
    return detail::copy_out(w ? w->text : std::u16string(), buffer, size);
}

int GetWindowTextLengthW(HWND hwnd) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    // Gives the length in UTF-16 units, without a terminator.
    return w ? static_cast<int>(w->text.size()) : 0;
}

std::u16string window_text(HWND hwnd) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    return w ? w->text : std::u16string();
}

int GetClassNameW(HWND hwnd, char16_t* buffer, int size) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    return w ? detail::copy_out(w->className, buffer, size) : 0;
}

std::u16string class_name(HWND hwnd) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    return w ? w->className : std::u16string();
}

HWND GetParent(HWND hwnd) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    if (!w) return nullptr;
    if (w->parent) return w->parent;
    // An owned window that is not a popup reports no parent here, though GetWindow and GetAncestor
    // still find its owner.
    return (w->style & WS_POPUP) ? w->owner : nullptr;
}

HWND GetWindow(HWND hwnd, UINT command) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    if (!w) {
        detail::invalid_handle();
        return nullptr;
    }
    if (command != GW_OWNER) {
        sys::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only GW_OWNER is supported; a child has no owner to report.
    return w->parent ? nullptr : w->owner;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    if (!w) return nullptr;
    switch (flags) {
    case GA_PARENT:
        return w->parent;
    case GA_ROOT:
        return detail::root_locked(hwnd);
    case GA_ROOTOWNER: {
        HWND h = detail::root_locked(hwnd);
        // Alternates between root and owner until a root has no owner: button B in dialog D, with
        // D owned by main window M, gives D and then M. The loop ends because SetWindowLongPtrW
        // refuses owner cycles.
        for (detail::Window* r = find_locked(h); r && find_locked(r->owner); r = find_locked(h))
            h = detail::root_locked(r->owner);
        return h;
    }
    default:
        return nullptr;
    }
}

HWND GetDlgItem(HWND dialog, int id) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(dialog);
    if (!w) {
        detail::invalid_handle();
        return nullptr;
    }
    // Searches direct children only and returns the first match, in the order the children were
    // added.
    for (HWND c : w->children) {
        detail::Window* cw = find_locked(c);
        if (cw && cw->id == id) return c;
    }
    sys::SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    return w ? w->id : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    if (!w) {
        detail::invalid_handle();
        return 0;
    }
    switch (index) {
    case GWLP_USERDATA:
        return w->userData;
    case GWL_STYLE:
        return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_ID:
        return w->id;
    case GWLP_HWNDPARENT:
        // A child reports its parent; any other window reports its owner.
        return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    default:
        sys::SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard g(registry().lock);
    detail::Window* w = find_locked(hwnd);
    if (!w) {
        detail::invalid_handle();
        return 0;
    }
    switch (index) {
    case GWLP_USERDATA:
        return std::exchange(w->userData, value);
    case GWL_STYLE:
        // Style changes made here send no messages, unlike EnableWindow, which sends WM_ENABLE.
        return static_cast<LONG_PTR>(std::exchange(w->style, static_cast<DWORD>(value)));
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(std::exchange(w->exStyle, static_cast<DWORD>(value)));
    case GWLP_ID:
        return std::exchange(w->id, static_cast<int>(value));
    case GWLP_HWNDPARENT: {
        if (w->parent) return reinterpret_cast<LONG_PTR>(w->parent);  // a child keeps its parent
        auto owner = reinterpret_cast<HWND>(value);
        if (owner && !find_locked(owner)) {
            detail::invalid_handle();
            return 0;
        }
        // The new owner is made a root window, as in CreateWindowExW.
        owner = owner ? detail::root_locked(owner) : nullptr;
        // Refused when hwnd is the new owner or one of its owners: with A owning B, making B the
        // owner of A finds A on B's chain.
        if (owner && detail::owns_locked(owner, hwnd)) {
            sys::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return reinterpret_cast<LONG_PTR>(std::exchange(w->owner, owner));
    }
    default:
        sys::SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
}

BOOL EnumThreadWindows(DWORD threadId, const std::function<BOOL(HWND)>& callback) {
    std::vector<HWND> windows;
    {
        std::lock_guard g(registry().lock);
        // Takes a snapshot of this thread's top-level windows; callbacks run after the lock is
        // released, so they may create or destroy windows, and windows created meanwhile are not
        // visited.
        for (auto& [k, w] : registry().windows)
            if (w.thread == threadId && !w.parent) windows.push_back(detail::handle(k));
    }
    // FALSE when there is nothing to enumerate, no callback, or a callback stops the walk.
    if (windows.empty() || !callback) return FALSE;
    for (HWND h : windows) {
        if (!IsWindow(h)) continue;  // destroyed by an earlier callback
        if (!callback(h)) return FALSE;
    }
    return TRUE;
}

HWND FindWindowW(const char16_t* className, const char16_t* windowName) {
    // Hidden windows are found too.
    return detail::find_top_level(className, windowName, false);
}

BOOL EnumChildWindows(HWND parent, const std::function<BOOL(HWND)>& callback) {
    std::vector<HWND> windows;
    {
        std::lock_guard g(registry().lock);
        // Depth first, each window before its own children, in creation order.
        std::vector<HWND> stack;
        if (detail::Window* p = find_locked(parent)) stack.assign(p->children.rbegin(), p->children.rend());
        while (!stack.empty()) {
            HWND h = stack.back();
            stack.pop_back();
            detail::Window* w = find_locked(h);
            if (!w) continue;
            windows.push_back(h);
            // Children are pushed in reverse so that the first pops first: P with children A and
            // B, and A with child C, gives A, C, B.
            stack.insert(stack.end(), w->children.rbegin(), w->children.rend());
        }
    }
    if (windows.empty() || !callback) return FALSE;
    for (HWND h : windows) {
        if (!IsWindow(h)) continue;  // destroyed by an earlier callback
        if (!callback(h)) return FALSE;
    }
    return TRUE;
}

}  // namespace ui
