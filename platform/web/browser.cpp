/*
 * Implements Browser on WebKitGTK. A GTK engine is set up lazily and bound to the first thread
 * that asks for it. Its main context is turned by the window model's message loops, through a
 * registered pump, and by the blocking waits in this file. Each WebKitBrowser puts a web view into
 * an off-screen GTK window and registers itself as its host window's ui::Page, whose fields,
 * set_field and submit run scripts over the page's forms; navigation and load completion reach the
 * caller through Events. Scripts and printouts are started asynchronously, then waited for until
 * their callback marks them done or a time limit passes. available must succeed on the calling
 * thread before create builds a browser.
 */
#include "platform/web/browser.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/sys/codepage.h"
#include "platform/ui/message.h"
#include "platform/ui/page.h"
#include "platform/web/pdf.h"

namespace web {
namespace {

using sys::utf16_to_utf8;
using sys::utf8_to_utf16;

// How long the engine may take to answer a script, and to write a printout.
constexpr auto kScriptLimit = std::chrono::seconds(20);
constexpr auto kPrintLimit = std::chrono::seconds(120);

// GTK is set up once, on the first thread that asks; only that thread may
// use the engine. Its main context is turned by that thread's message loops.
struct Engine {
    // True only once GTK has started and the pump is registered; when false, why holds the reason.
    bool ready = false;
    std::string why;
    // The thread that first called engine(), recorded even when setup fails.
    std::thread::id thread;
};
// A function-local static, so the lambda runs once for the process and its outcome, ready or the
// reason why not, is never retried.
Engine& engine() {
    static Engine e = [] {
        Engine made;
        made.thread = std::this_thread::get_id();
        // Checked before gtk_init_check, so a missing display gives this specific reason instead
        // of the generic one below.
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            made.why = "there is no display (DISPLAY is not set; run under xvfb-run)";
            return made;
        }
        // The engine keeps fonts of cairo and fontconfig for its whole life.
        paper::keep_font_caches();
        if (!gtk_init_check(nullptr, nullptr)) {
            made.why = std::string("the display ") + display + " cannot be opened";
            return made;
        }
        // The window model's loops call this pump; it reports whether at least one GLib source was
        // dispatched.
        ui::add_loop_pump([] {
            bool worked = false;
            // A bounded number of turns, so that a busy engine cannot starve the window model.
            for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) worked = true;
            return worked;
        });
        made.ready = true;
        return made;
    }();
    return e;
}

// Turns the engine until `done` or the limit; false when the limit came first.
template <class Done>
bool turn_until(Done done, std::chrono::steady_clock::duration limit) {
    // done is checked before each turn, so a condition that already holds returns true without
    // turning. The deadline is checked only between turns, so one long dispatch can overrun the
    // limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Nothing was ready, so the thread sleeps 1 ms instead of spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Takes ownership of e and frees it; a null error, or one without a message, yields the fallback.
std::string error_text(GError* e, const char* fallback) {
    std::string t = e && e->message ? e->message : fallback;
    if (e) g_error_free(e);
    return t;
}

// A value from a script as text: strings as they are, others as JSON.
std::u16string value_text(JSCValue* v) {
    // Compact JSON (indent 0): a boolean true comes out as "true", which set_field and submit
    // compare against. A null conversion gives an empty string.
    gchar* t = jsc_value_is_string(v) ? jsc_value_to_string(v) : jsc_value_to_json(v, 0);
    std::u16string out = t ? utf8_to_utf16(t) : std::u16string();
    g_free(t);
    return out;
}

// Field separators of the form listing: never in names or values a person types.
constexpr char16_t kRecord = u'\x1e', kUnit = u'\x1f';

// Run as a function body, so return is valid. It makes one record per named element, plus unnamed
// submit buttons, as name, type and value joined by the unit separator; records are joined by the
// record separator. Check boxes and radios report '1' or '0'.
constexpr const char* kListFields = R"JS(
const out = [];
for (const f of document.forms)
  for (const e of f.elements) {
    if (!e.name && e.type !== 'submit') continue;
    let v = e.value;
    if (e.type === 'checkbox' || e.type === 'radio') v = e.checked ? '1' : '0';
    out.push([e.name, e.type, v].join('\x1f'));
  }
return out.join('\x1e');
)JS";

// name and value arrive as parameters built by args. Only the first element with that name in any
// form is set; input and change are dispatched so the page's own scripts react as they would to
// typing. Returns false when no element has the name.
constexpr const char* kSetField = R"JS(
for (const f of document.forms)
  for (const e of f.elements) {
    if (e.name !== name) continue;
    if (e.type === 'checkbox' || e.type === 'radio') e.checked = value === '1';
    else e.value = value;
    e.dispatchEvent(new Event('input', {bubbles: true}));
    e.dispatchEvent(new Event('change', {bubbles: true}));
    return true;
  }
return false;
)JS";

// An empty button submits the first form, preferring requestSubmit, which runs validation and
// fires the submit event. Otherwise it clicks the first submit or image element whose name, value
// or trimmed text equals button.
constexpr const char* kSubmit = R"JS(
const form = document.forms[0];
if (button === '') {
  if (!form) return false;
  if (form.requestSubmit) form.requestSubmit(); else form.submit();
  return true;
}
for (const f of document.forms)
  for (const e of f.elements)
    if ((e.type === 'submit' || e.type === 'image') &&
        (e.name === button || e.value === button || e.textContent.trim() === button)) {
      e.click();
      return true;
    }
return false;
)JS";

class WebKitBrowser final : public Browser, public ui::Page {
public:
    // The page is registered with the host only after the view exists and is shown, so nothing can
    // reach it half built.
    WebKitBrowser(ui::HWND host, Events events) : host_(host), events_(std::move(events)) {
        window_ = gtk_offscreen_window_new();
        view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_widget_set_size_request(GTK_WIDGET(view_), 800, 600);
        // The engine would drop a script's window.open without a word; let
        // every request reach on_create, which refuses it where it can be told.
        webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_), TRUE);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        // Every handler gets this as its user data, which is what the destructor disconnects by.
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitBrowser::on_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(&WebKitBrowser::on_create), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitBrowser::on_load), this);
        ui::set_window_page(host_, this);
    }

    // The page is unregistered first and the handlers disconnected before loading stops, so events
    // raised while tearing down never reach this object.
    ~WebKitBrowser() override {
        ui::set_window_page(host_, nullptr);
        g_signal_handlers_disconnect_by_data(view_, this);
        webkit_web_view_stop_loading(view_);
        gtk_widget_destroy(window_);  // takes the view with it
    }

    ui::HWND window() const override { return host_; }

    bool navigate(const std::u16string& pathOrUrl) override {
        std::string target = utf16_to_utf8(pathOrUrl);
        if (target.empty()) return false;
        std::string uri;
        std::filesystem::path local;
        if (target.find("://") != std::string::npos) {
            uri = target;
        } else {
            std::error_code ec;
            local = std::filesystem::absolute(target, ec);
            if (ec) return false;
            gchar* u = g_filename_to_uri(local.c_str(), nullptr, nullptr);
            if (!u) return false;
            uri = u;
            g_free(u);
        }
        // Cleared before the load starts, so the previous page's state does not let fields or
        // print_to_pdf run against a page still loading.
        loaded_ = false;
        // local stays empty for URIs, so a URL ending in .html is loaded by its URI.
        if (is_html_name(local)) {
            // A local page named .html is parsed as HTML, as the web browser
            // control does: the engine would take a page that starts with an
            // XML declaration (the audit log's XHTML export) for XML, where a
            // style sheet inside "<!--" and "-->" is a comment and every
            // style is lost.
            std::ifstream in(local, std::ios::binary);
            std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A file that cannot be opened leaves the stream failed without eof, so navigate
            // returns false; a complete read ends at eof.
            if (!in && !in.eof()) return false;
            GBytes* bytes = g_bytes_new(html.data(), html.size());
            // The file's own URI is the base, so relative links and style sheets resolve against
            // its directory.
            webkit_web_view_load_bytes(view_, bytes, "text/html", nullptr, uri.c_str());
            g_bytes_unref(bytes);
            return true;
        }
        webkit_web_view_load_uri(view_, uri.c_str());
        return true;
    }

    // Case-insensitive: "Report.HTM" matches.
    static bool is_html_name(const std::filesystem::path& p) {
        std::string ext = p.extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return ext == ".html" || ext == ".htm";
    }

    // Empty before any load, when the engine has no URI.
    std::u16string url() const override {
        const gchar* u = webkit_web_view_get_uri(view_);
        return u ? utf8_to_utf16(u) : std::u16string();
    }
    bool loaded() const override { return loaded_; }
    int refused_windows() const override { return refused_; }

    bool evaluate(const std::u16string& script, std::u16string* result, std::string* error) override {
        // Evaluated as plain script, not a function body; the result is the value of its last
        // statement.
        return call(utf16_to_utf8(script), nullptr, result, error, false);
    }

    // Requires a finished load. Page size and margins are taken in points; width 595 and height
    // 842 give an A4 sheet.
    bool print_to_pdf(const std::string& path, const PageLayout& layout, std::string* error) override {
        if (!loaded_) return fail(error, "the page has not loaded");
        std::error_code ec;
        std::filesystem::path target = std::filesystem::absolute(path, ec);
        gchar* uri = ec ? nullptr : g_filename_to_uri(target.c_str(), nullptr, nullptr);
        if (!uri) return fail(error, "the path " + path + " cannot be written to");
        GtkPrintSettings* settings = gtk_print_settings_new();
        gtk_print_settings_set_printer(settings, "Print to File");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        g_free(uri);
        GtkPageSetup* setup = gtk_page_setup_new();
        GtkPaperSize* paper = gtk_paper_size_new_custom("zrv-page", "page", layout.width, layout.height, GTK_UNIT_POINTS);
        gtk_page_setup_set_paper_size(setup, paper);
        gtk_paper_size_free(paper);
        gtk_page_setup_set_left_margin(setup, layout.left, GTK_UNIT_POINTS);
        gtk_page_setup_set_top_margin(setup, layout.top, GTK_UNIT_POINTS);
        gtk_page_setup_set_right_margin(setup, layout.right, GTK_UNIT_POINTS);
        gtk_page_setup_set_bottom_margin(setup, layout.bottom, GTK_UNIT_POINTS);

        // Lives on the stack, so both handlers are disconnected before returning.
        struct Outcome {
            bool done = false;
            std::string failure;
        } outcome;
        WebKitPrintOperation* op = webkit_print_operation_new(view_);
        webkit_print_operation_set_print_settings(op, settings);
        webkit_print_operation_set_page_setup(op, setup);
        // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK.
        g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer o) {
                             static_cast<Outcome*>(o)->done = true;
                         }),
                         &outcome);
        // Records only the message; the wait ends when finished sets done.
        g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer o) {
                             auto* out = static_cast<Outcome*>(o);
                             out->failure = e && e->message ? e->message : "the engine could not print";
                         }),
                         &outcome);
        // The old file is removed first, so the existence check afterwards shows that this
        // printout wrote the file.
        std::filesystem::remove(target, ec);
        webkit_print_operation_print(op);
        bool inTime = turn_until([&] { return outcome.done; }, kPrintLimit);
        g_signal_handlers_disconnect_by_data(op, &outcome);
        g_object_unref(op);
        g_object_unref(setup);
        g_object_unref(settings);
        // Checked in order: time-out, then the engine's failure, then a missing file.
        if (!inTime) return fail(error, "the engine did not finish the printout in time");
        if (!outcome.failure.empty()) return fail(error, outcome.failure);
        if (!std::filesystem::exists(target, ec)) return fail(error, "the engine wrote no printout to " + path);
        return true;
    }

    // ---- ui::Page ----
    std::vector<ui::PageField> fields() override {
        std::vector<ui::PageField> out;
        std::u16string listing;
        // Empty when the page has not loaded, the script fails or the page has no listed elements.
        if (!loaded_ || !call(kListFields, nullptr, &listing, nullptr, true) || listing.empty()) return out;
        // For the listing "q␟text␟abc␞go␟submit␟", this yields (q, text, abc) and (go, submit,
        // empty). A record with fewer than two unit separators is dropped, and any further
        // separators stay in the value.
        std::size_t start = 0;
        for (;;) {
            std::size_t end = listing.find(kRecord, start);
            std::u16string rec = listing.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
            std::size_t a = rec.find(kUnit), b = a == std::u16string::npos ? a : rec.find(kUnit, a + 1);
            if (b != std::u16string::npos) out.push_back({rec.substr(0, a), rec.substr(a + 1, b - a - 1), rec.substr(b + 1)});
            if (end == std::u16string::npos) break;
            start = end + 1;
        }
        return out;
    }

    bool set_field(const std::u16string& name, const std::u16string& value) override {
        std::u16string r;
        // true only when the script returned a boolean true, rendered as "true" by value_text.
        return loaded_ && call(kSetField, args({{"name", name}, {"value", value}}), &r, nullptr, true) && r == u"true";
    }

    bool submit(const std::u16string& button) override {
        std::u16string r;
        return loaded_ && call(kSubmit, args({{"button", button}}), &r, nullptr, true) && r == u"true";
    }

private:
    // Always false, so callers can return it directly.
    static bool fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }

    // Builds an a{sv} dictionary with one string per name; each entry becomes a parameter of the
    // function body.
    static GVariant* args(std::initializer_list<std::pair<const char*, std::u16string>> values) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        for (const auto& [k, v] : values) g_variant_builder_add(&b, "{sv}", k, g_variant_new_string(utf16_to_utf8(v).c_str()));
        return g_variant_builder_end(&b);
    }

    // Runs a script (a function body when `asFunction`, with `arguments`
    // as its parameters) and waits for its value.
    bool call(const std::string& script, GVariant* arguments, std::u16string* result, std::string* error,
              bool asFunction) {
        // The engine may answer after the time-out: then the answer frees the outcome.
        struct Outcome {
            bool done = false;
            bool abandoned = false;
            bool asFunction = false;
            std::u16string value;
            std::string failure;
        };
        // On the heap because the engine may answer after the time-out. When the answer comes in
        // time, the unique_ptr below frees the outcome; when it comes late, finish deletes it.
        auto* outcome = new Outcome;
        outcome->asFunction = asFunction;
        // Uses the finish call that matches the start call chosen by asFunction.
        auto finish = +[](GObject* source, GAsyncResult* res, gpointer data) {
            auto* o = static_cast<Outcome*>(data);
            GError* e = nullptr;
            WebKitWebView* view = WEBKIT_WEB_VIEW(source);
            JSCValue* v = o->asFunction ? webkit_web_view_call_async_javascript_function_finish(view, res, &e)
                                        : webkit_web_view_evaluate_javascript_finish(view, res, &e);
            if (!v) {
                o->failure = error_text(e, "the script failed");
            } else {
                o->value = value_text(v);
                g_object_unref(v);
            }
            o->done = true;
            if (o->abandoned) delete o;
        };
        // No cancellable is passed, so an abandoned script still runs to its end.
        if (asFunction)
            webkit_web_view_call_async_javascript_function(view_, script.c_str(), -1, arguments, nullptr, nullptr,
                                                           nullptr, finish, outcome);
        else
            webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, finish, outcome);
        if (!turn_until([&] { return outcome->done; }, kScriptLimit)) {
            outcome->abandoned = true;
            return fail(error, "the page did not answer in time");
        }
        std::unique_ptr<Outcome> owned(outcome);
        if (!outcome->failure.empty()) return fail(error, outcome->failure);
        if (result) *result = outcome->value;
        return true;
    }

    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        // A new window's request goes on to on_create, which refuses it.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // before_navigate returning true cancels the navigation; TRUE tells the engine the
        // decision was made here.
        if (b->events_.before_navigate && b->events_.before_navigate(utf8_to_utf16(uri ? uri : ""))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    // Every request for a new window (a script's window.open, a link to
    // another target): refused, ever.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self) {
        // Returning null refuses the window; the count grows for the browser's whole life and
        // navigate does not reset it.
        ++static_cast<WebKitBrowser*>(self)->refused_;
        return nullptr;
    }

    static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* b = static_cast<WebKitBrowser*>(self);
        // Only STARTED and FINISHED change the state; every other load event is ignored.
        if (event == WEBKIT_LOAD_STARTED) b->loaded_ = false;
        if (event != WEBKIT_LOAD_FINISHED) return;
        b->loaded_ = true;
        if (b->events_.document_complete) b->events_.document_complete();
    }

    ui::HWND host_;
    Events events_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool loaded_ = false;
    int refused_ = 0;
};

}  // namespace

// Fixes the engine's thread on the first call. From any other thread it answers false even when
// the engine is ready. why is written only on failure.
bool available(std::string* why) {
    Engine& e = engine();
    if (e.ready && e.thread != std::this_thread::get_id()) {
        if (why) *why = "the browser engine runs on another thread";
        return false;
    }
    if (!e.ready && why) *why = e.why;
    return e.ready;
}

std::unique_ptr<Browser> Browser::create(ui::HWND host, Events events, std::string* error) {
    // Availability is checked on the calling thread before the host, so that reason comes first.
    if (!available(error)) return nullptr;
    if (!host) {
        if (error) *error = "there is no window to show the browser in";
        return nullptr;
    }
    return std::make_unique<WebKitBrowser>(host, std::move(events));
}

}  // namespace web
