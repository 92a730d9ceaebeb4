/*
 * Keeps a registry of session-change callbacks under one global mutex, fed either by a logind
 * watcher thread or by simulated reports. The first registration tries once to start
 * LogindWatcher. The watcher loads the GIO functions with dlopen, then on its own thread and main
 * context connects to the system bus, finds this process's session object and subscribes to its
 * signals. start blocks until that thread reports Running or Failed. Logind signals and simulated
 * reports both end in deliver, which copies the callbacks under the lock and calls them outside
 * it.
 */
#include "platform/sys/session_notify.h"

#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace sys {
namespace {

// The few GLib and GIO functions the watcher uses, found at run time so
// that nothing links against GLib for this.
struct Gio {
    using Pointer = void*;
    Pointer (*bus_get_sync)(int, Pointer, Pointer*) = nullptr;
    Pointer (*call_sync)(Pointer, const char*, const char*, const char*, const char*, Pointer, Pointer, int, int,
                         Pointer, Pointer*) = nullptr;
    Pointer (*variant_new)(const char*, ...) = nullptr;
    void (*variant_get)(Pointer, const char*, ...) = nullptr;
    void (*variant_unref)(Pointer) = nullptr;
    unsigned (*signal_subscribe)(Pointer, const char*, const char*, const char*, const char*, const char*, int,
                                 void (*)(Pointer, const char*, const char*, const char*, const char*, Pointer, Pointer),
                                 Pointer, Pointer) = nullptr;
    void (*signal_unsubscribe)(Pointer, unsigned) = nullptr;
    Pointer (*context_new)() = nullptr;
    void (*context_unref)(Pointer) = nullptr;
    void (*push_default)(Pointer) = nullptr;
    void (*pop_default)(Pointer) = nullptr;
    Pointer (*loop_new)(Pointer, int) = nullptr;
    void (*loop_run)(Pointer) = nullptr;
    void (*loop_quit)(Pointer) = nullptr;
    void (*loop_unref)(Pointer) = nullptr;
    void (*object_unref)(Pointer) = nullptr;
    void (*error_free)(Pointer) = nullptr;
    void (*free)(Pointer) = nullptr;

    // Succeeds only when every symbol resolves. The handle is never closed, even when load fails.
    bool load() {
        void* lib = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        bool ok = true;
        // Casts the dlsym result to the exact pointer type of the field passed in, so one lambda
        // serves every signature.
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            ok = ok && fn;
        };
        get(bus_get_sync, "g_bus_get_sync");
        get(call_sync, "g_dbus_connection_call_sync");
        get(variant_new, "g_variant_new");
        get(variant_get, "g_variant_get");
        get(variant_unref, "g_variant_unref");
        get(signal_subscribe, "g_dbus_connection_signal_subscribe");
        get(signal_unsubscribe, "g_dbus_connection_signal_unsubscribe");
        get(context_new, "g_main_context_new");
        get(context_unref, "g_main_context_unref");
        get(push_default, "g_main_context_push_thread_default");
        get(pop_default, "g_main_context_pop_thread_default");
        get(loop_new, "g_main_loop_new");
        get(loop_run, "g_main_loop_run");
        get(loop_quit, "g_main_loop_quit");
        get(loop_unref, "g_main_loop_unref");
        get(object_unref, "g_object_unref");
        get(error_free, "g_error_free");
        get(free, "g_free");
        // The library stays loaded: its own threads may outlive a watcher.
        return ok;
    }
};

constexpr int kSystemBus = 1;  // G_BUS_TYPE_SYSTEM
constexpr const char* kLogind = "org.freedesktop.login1";

// Guards g_callbacks, g_nextCookie, g_simulated, g_watcher and g_watcherTried.
std::mutex g_lock;
std::map<std::uint32_t, SessionChangeCallback> g_callbacks;
std::uint32_t g_nextCookie = 1;
bool g_simulated = false;

// Working on a copy lets callbacks run without g_lock, so a callback may register or unregister
// without deadlocking. A callback removed during a delivery can still be called once from the
// copy.
void deliver(SessionChange change) {
    std::map<std::uint32_t, SessionChangeCallback> callbacks;
    {
        std::lock_guard g(g_lock);
        callbacks = g_callbacks;
    }
    for (auto& [cookie, callback] : callbacks) callback(change);
}

// Watches logind on a thread with its own main loop.
class LogindWatcher {
public:
    // Null when the session's signals cannot be watched.
    static std::unique_ptr<LogindWatcher> start() {
        // Function-local statics are initialised once, thread-safely. A failed load is never tried
        // again, and every later start returns null.
        static Gio gio;
        static bool loaded = gio.load();
        if (!loaded) return nullptr;
        auto w = std::unique_ptr<LogindWatcher>(new LogindWatcher(gio));
        // The lock is held across the thread's creation. The predicate wait still catches a state
        // set before the wait begins.
        std::unique_lock g(w->startLock_);
        w->thread_ = std::thread([p = w.get()] { p->run(); });
        w->started_.wait(g, [&] { return w->state_ != State::Starting; });
        if (w->state_ != State::Running) {
            // The thread has already passed finish_start and only cleans up, so join returns once
            // run ends.
            g.unlock();
            w->thread_.join();
            return nullptr;
        }
        return w;
    }
    ~LogindWatcher() {
        // Ending loop_run lets run unsubscribe and release the bus before the join. loop_ is set
        // only on the Running path.
        if (loop_) gio_.loop_quit(loop_);
        if (thread_.joinable()) thread_.join();
    }

private:
    explicit LogindWatcher(Gio& gio) : gio_(gio) {}
    enum class State { Starting, Running, Failed };

    void finish_start(State s) {
        std::lock_guard g(startLock_);
        state_ = s;
        started_.notify_all();
    }

    // The object path of this process's session, or empty.
    std::string session_path(void* bus) {
        // Calls a logind Manager method with a 2000 ms timeout and reads an object path, "(o)",
        // from the reply. Any failure gives an empty string.
        auto ask = [&](const char* method, void* parameters) -> std::string {
            void* error = nullptr;
            void* reply = gio_.call_sync(bus, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                         method, parameters, nullptr, 0, 2000, nullptr, &error);
            if (error) gio_.error_free(error);
            if (!reply) return {};
            char* path = nullptr;
            gio_.variant_get(reply, "(o)", &path);
            std::string r = path ? path : "";
            gio_.free(path);
            gio_.variant_unref(reply);
            return r;
        };
        std::string path;
        // XDG_SESSION_ID is tried first. When it is unset or empty, or the lookup fails, the
        // session is looked up by this process's pid.
        if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id)
            path = ask("GetSession", gio_.variant_new("(s)", id));
        if (path.empty()) path = ask("GetSessionByPID", gio_.variant_new("(u)", static_cast<unsigned>(getpid())));
        return path;
    }

    // Runs on the watcher thread. Signals other than Lock and Unlock are ignored.
    static void on_signal(void*, const char*, const char*, const char*, const char* name, void*, void*) {
        if (std::strcmp(name, "Lock") == 0) deliver(SessionChange::Lock);
        else if (std::strcmp(name, "Unlock") == 0) deliver(SessionChange::Unlock);
    }

    void run() {
        void* context = gio_.context_new();
        // The subscription's callbacks are dispatched through the thread-default context current
        // when it is made, so pushing this context first makes this thread's loop deliver them.
        gio_.push_default(context);
        void* error = nullptr;
        void* bus = gio_.bus_get_sync(kSystemBus, nullptr, &error);
        if (error) gio_.error_free(error);
        std::string path = bus ? session_path(bus) : std::string();
        unsigned subscription = 0;
        if (!path.empty())
            subscription = gio_.signal_subscribe(bus, kLogind, "org.freedesktop.login1.Session", nullptr,
                                                 path.c_str(), nullptr, 0, &on_signal, nullptr, nullptr);
        // A subscription id of 0 means no subscription. Bus, path or subscribe failures all end in
        // Failed.
        if (subscription) {
            // loop_ is set before finish_start publishes Running under startLock_, so start and
            // the destructor see it set.
            loop_ = gio_.loop_new(context, 0);
            finish_start(State::Running);
            gio_.loop_run(loop_);
            gio_.signal_unsubscribe(bus, subscription);
            gio_.loop_unref(loop_);
        } else {
            finish_start(State::Failed);
        }
        if (bus) gio_.object_unref(bus);
        gio_.pop_default(context);
        gio_.context_unref(context);
    }

    Gio& gio_;
    std::thread thread_;
    std::mutex startLock_;
    std::condition_variable started_;
    State state_ = State::Starting;
    void* loop_ = nullptr;
};

std::unique_ptr<LogindWatcher> g_watcher;
bool g_watcherTried = false;

}  // namespace

// Returns 0 without storing the callback when it is empty, or when neither logind nor simulation
// can report changes.
std::uint32_t register_session_notification(SessionChangeCallback callback) {
    if (!callback) return 0;
    std::lock_guard g(g_lock);
    // One watcher serves every registration; it is looked for once.
    if (!g_watcherTried) {
        g_watcherTried = true;
        // Runs while g_lock is held, so concurrent first registrations wait for the one attempt.
        g_watcher = LogindWatcher::start();
    }
    if (!g_watcher && !g_simulated) return 0;
    std::uint32_t cookie = g_nextCookie++;
    // Cookie 0 means failure, so when the counter wraps to 0 that value is skipped: g_nextCookie 0
    // gives cookie 1.
    if (cookie == 0) cookie = g_nextCookie++;
    g_callbacks.emplace(cookie, std::move(callback));
    return cookie;
}

void unregister_session_notification(std::uint32_t cookie) {
    std::lock_guard g(g_lock);
    // An unknown cookie is a no-op.
    g_callbacks.erase(cookie);
}

void simulate_session_changes() {
    std::lock_guard g(g_lock);
    // Cannot be undone: simulation stays on for the rest of the process.
    g_simulated = true;
}

void report_session_change(SessionChange change) {
    {
        std::lock_guard g(g_lock);
        // Reports are dropped unless simulation is on. Delivery itself happens after the lock is
        // released.
        if (!g_simulated) return;
    }
    deliver(change);
}

bool watching_logind() {
    std::lock_guard g(g_lock);
    return g_watcher != nullptr;
}

}  // namespace sys
