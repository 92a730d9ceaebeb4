// The Host's core: the framework and application objects, the main frame,
// loading the extensions, host identifiers and class entries, documents and
// the input hardware. Saving and opening are in host/persistence.cpp, the
// frame's idle passes, views and menus in host/frame.cpp.
#include "host/host.h"

#include <dlfcn.h>

#include <algorithm>

#include "host/application.h"
#include "host/framework.h"
#include "host/persistence.h"
#include "platform/com/classreg.h"
#include "platform/sys/codepage.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"

namespace plotara {

namespace fs = std::filesystem;
using namespace host_ids;
using sys::utf16_to_utf8;
using sys::utf8_to_utf16;

namespace {
// The running host: the constructor sets it after registering the framework with COM, and the
// destructor clears it. DllGetClassObject reaches the framework through it.
Host* g_host = nullptr;
// The application object. The constructor creates it, application() hands it out, and the
// destructor releases it.
ApplicationImpl* g_app = nullptr;
}  // namespace

// The order of steps matters. The framework and application objects exist before the frame, whose
// handle becomes the application's main window. The framework is registered and g_host set before
// the host's own file classes go through class_objects(), so those classes come first. Add-on
// classes are registered last.
Host::Host(Options options, Output output) : options_(std::move(options)), output_(std::move(output)) {
    // An empty home falls back to default_home(), so both key-value files live under a per-user
    // folder.
    if (options_.home.empty()) options_.home = default_home();
    fs::path folder = options_.home / "Morvane" / "Plotara9";
    settings_ = std::make_unique<KeyValueFile>(folder / "Program Settings.ZEMCfg");
    config_ = std::make_unique<KeyValueFile>(folder / "Extensions Configuration.ZEMCfg");
    auto* fw = new FrameworkImpl(*this);
    // adopt takes over the new object's first reference. framework_ holds the
    // IHXFClassObjectManager face, the face framework_of casts back from.
    framework_ = com::Ptr<IUnknown>::adopt(static_cast<IHXFClassObjectManager*>(fw));
    g_app = new ApplicationImpl(*this);
    // The main frame: extensions put their decorations (tool bars) into it.
    frame_ = ui::CreateWindowExW(0, u"PlotaraFrame", u"Plotara", ui::WS_OVERLAPPEDWINDOW | ui::WS_VISIBLE, nullptr, 0,
                                 [this](ui::HWND hwnd, ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam) -> ui::LRESULT {
                                     // wParam carries the decoration's window. lParam 0 puts it at
                                     // the front of decorations_, and any other value puts it at
                                     // the end. The answer is 1 when it was added and 0 when
                                     // wParam is not a window.
                                     if (msg == host_ids::kFrameInsertDecoration) {
                                         auto* child = reinterpret_cast<void*>(wParam);
                                         if (!ui::IsWindow(static_cast<ui::HWND>(child))) return 0;
                                         if (lParam == 0)
                                             decorations_.insert(decorations_.begin(), child);
                                         else
                                             decorations_.push_back(child);
                                         return 1;
                                     }
                                     return ui::DefWindowProcW(hwnd, msg, wParam, lParam);
                                 });
    g_app->mainWindow_ = frame_;
    // The cookie is kept so the destructor can revoke this registration.
    CoRegisterClassObject(guids::CLSID_HxfFramework, framework_.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                          &frameworkCookie_);
    g_host = this;
    // The host's own file classes come before any extension's.
    for (auto* c : {new HostFileClass(*this, guids::GUID_HostDataFileClass, u"PlotaraDataFile", u"zemcht",
                                      u"Plotara Data File", 0),
                    new HostFileClass(*this, guids::GUID_HostSettingsFileClass, u"PlotaraSettingsFile", u"zemset",
                                      u"Plotara Settings File", 2)}) {
        // adopt takes the file class's first reference, and p gives that reference up at the end
        // of each pass.
        auto p = com::Ptr<ILockBytesClass>::adopt(c);
        class_objects()->RegisterClassObject(p.get());
    }
    std::vector<std::string> bad;
    addOns_ = read_addons(options_.appDir / "AddOns.txt", bad);
    // Each problem read_addons reports becomes one transcript line, "AddOns.txt, " followed by the
    // reason and a full stop.
    for (const auto& why : bad) say("AddOns.txt, " + why + ".");
    register_addon_classes(*this, addOns_);
}

Host::~Host() {
    while (!documents_.empty()) close_active_document();
    if (frame_) ui::DestroyWindow(static_cast<ui::HWND>(frame_));
    frame_ = nullptr;
    decorations_.clear();
    // The class entries are dropped before the framework's COM registration is revoked.
    framework_of(framework_)->entries_.clear();
    CoRevokeClassObject(frameworkCookie_);
    if (g_app) {
        g_app->Release();
        g_app = nullptr;
    }
    // The global is cleared only when it still points at this host.
    if (g_host == this) g_host = nullptr;
    // Extension libraries stay loaded: their exit handlers may still run.
}

IHXFApplication* Host::application() const { return g_app; }
IHXFClassObjectManager* Host::class_objects() const { return static_cast<IHXFClassObjectManager*>(framework_.get()); }
IHXFGuidRegistry* Host::guid_registry() const { return framework_of(framework_); }

HostId Host::host_id(const GUID& g) {
    DWORD n = 0;
    // The registry's number moves into the high 16 bits. Number 3 gives 0x00030000. A failed
    // lookup gives 0.
    return SUCCEEDED(guid_registry()->GetNumber(&g, &n)) ? (n & 0xFFFF) << 16 : 0;
}

bool Host::handle_class_command(HostId id) {
    for (const auto& e : class_entries()) {
        // Only enabled entries of the document-class category that expose ICustomDocClass are
        // asked, in registration order. The first to return S_OK ends the search, and any other
        // result passes the command on.
        if (e.disabled || !(e.category == guids::CATID_DocumentClass)) continue;
        auto cls = com::Ptr<IHXFClassObject>(e.object).query<ICustomDocClass>();
        if (cls && cls->HandleCommand(id) == S_OK) return true;
    }
    return false;
}

com::Ptr<IUnknown> Host::file_class(const std::u16string& extension) const {
    for (const auto& e : class_entries()) {
        if (e.disabled) continue;
        auto d = com::Ptr<IHXFClassObject>(e.object).query<IDocFileDescr>();
        com::Bstr ext;
        // The extension must match exactly, without the dot. The first enabled entry whose
        // descriptor gives it wins.
        if (d && SUCCEEDED(d->GetExtension(ext.put())) && ext.view() == extension)
            return com::Ptr<IHXFClassObject>(e.object).query<IUnknown>();
    }
    return nullptr;
}

const std::vector<Host::ClassEntry>& Host::class_entries() const { return framework_of(framework_)->entries_; }

std::vector<std::string> Host::load_extensions() {
    std::vector<fs::path> files;
    std::error_code ec;
    // Only ".so" files count. A folder error ends the loop, and ec is then reported.
    for (const auto& e : fs::directory_iterator(options_.extensionsDir, ec))
        if (e.path().extension() == ".so") files.push_back(e.path());
    if (ec) say("Cannot read the extensions folder " + options_.extensionsDir.string() + ": " + ec.message());
    // Sorting fixes the load order, and with it the registration order, from run to run.
    std::sort(files.begin(), files.end());
    std::vector<std::string> loaded;
    std::vector<void*> handles;
    for (const fs::path& f : files) {
        // RTLD_NOW resolves every symbol now, so an unresolvable library fails here. RTLD_LOCAL
        // keeps its symbols out of later libraries' lookups.
        void* lib = dlopen(f.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            say(std::string("Cannot load extension ") + f.filename().string() + ": " + dlerror());
            continue;
        }
        auto reg = reinterpret_cast<DllRegisterClassObjectsFn>(dlsym(lib, "DllRegisterClassObjects"));
        // A library without the entry point is unloaded again. One whose registration fails stays
        // loaded and is still listed.
        if (!reg) {
            say("Not an extension (no DllRegisterClassObjects): " + f.filename().string());
            dlclose(lib);
            continue;
        }
        libraries_.push_back(lib);
        handles.push_back(lib);
        loaded.push_back(f.filename().string());
        HRESULT hr = reg(application());
        if (FAILED(hr)) say(f.filename().string() + ": registration failed");
    }
    // The second phase starts only after every library's first phase, so it can use classes any
    // library registered. handles and loaded share their indexes.
    for (std::size_t i = 0; i < handles.size(); ++i) {
        auto post = reinterpret_cast<DllRegisterClassObjectsPostLoadFn>(dlsym(handles[i], "DllRegisterClassObjectsPostLoad"));
        if (post && FAILED(post())) say(loaded[i] + ": second registration phase failed");
    }
    // Menus: every class that adds commands sets them up once.
    for (const auto& e : class_entries()) {
        auto provider = com::Ptr<IHXFClassObject>(e.object).query<IHXFCommandProvider>();
        // Disabled classes, classes without commands and classes whose SetUpCommands fails add
        // nothing to the menus.
        if (e.disabled || !provider || FAILED(provider->SetUpCommands())) continue;
        DWORD count = 0;
        provider->GetCommandCount(&count);
        for (DWORD i = 0; i < count; ++i) {
            com::Ptr<IHXFCommand> command;
            HostId id = 0;
            com::Bstr path, text, group;
            DWORD flags = 0, icon = 0;
            // A command is kept only when every read succeeds. A failure skips that command alone,
            // and the class's other commands still get in.
            if (FAILED(provider->GetCommand(i, command.put())) || !command || FAILED(command->GetId(&id)) ||
                FAILED(command->GetMenuPath(path.put())) || FAILED(command->GetText(text.put())) ||
                FAILED(command->GetFlags(&flags)) || FAILED(command->GetIcon(&icon)) ||
                FAILED(command->GetGroup(group.put()))) {
                say(utf16_to_utf8(e.name) + ": a menu command could not be read; it is left out.");
                continue;
            }
            menu_.push_back({std::u16string(path.view()), id, std::u16string(text.view()), flags, icon,
                             std::u16string(group.view())});
        }
    }
    // The frame exists: class objects that observe may decorate it.
    for (const auto& e : class_entries()) {
        if (e.disabled) continue;
        // The frame handle travels in the event's parameter, after the menus are set up.
        if (auto observer = com::Ptr<IHXFClassObject>(e.object).query<IObserver>())
            observer->Notify(nullptr, host_ids::kEventMainFrameCreated, reinterpret_cast<std::uintptr_t>(frame_), nullptr);
    }
    // An immediate idle pass lets the decorations just added report their bands.
    idle();
    return loaded;
}

Document& Host::new_document(DWORD creationFlags, std::u16string path, bool holdReady) {
    // A new document starts from fresh data, with no storage and no bytes behind it.
    return create_document(creationFlags, std::move(path), nullptr, nullptr, DocumentData::fresh(), holdReady);
}

void Host::show_error(const std::u16string& text) const {
    void* main = nullptr;
    // The application's main window is the frame, set in the constructor, so the box is owned by
    // the frame.
    application()->GetMainWindow(&main);
    ui::MessageBoxW(static_cast<ui::HWND>(main), text.c_str(), u"Plotara", ui::MB_ICONERROR);
}

std::u16string Host::configuration_type() const {
    return u"<!DOCTYPE hardware [ <!ELEMENT hardware (Device, Software, Pods)> <!ELEMENT Device (#PCDATA)> "
           u"<!ELEMENT Software (#PCDATA)> <!ELEMENT Pods (#PCDATA)> ]>";
}

std::u16string Host::configuration_document() const {
    // Major 9 and minor 0 give "9.0".
    std::string version = std::to_string(options_.majorVersion) + "." + std::to_string(options_.minorVersion);
    return u"<hardware><Device><![CDATA[Plotara simulated input]]></Device><Software><![CDATA[Plotara " +
           utf8_to_utf16(version) + u"]]></Software><Pods><![CDATA[" + pods_ + u"]]></Pods></hardware>";
}

void Host::change_input_hardware(const std::u16string& pods) {
    pods_ = pods;
    // Every open document hears of the change, oldest first.
    for (auto& d : documents_)
        d->raise_event(guids::GUID_HostHardwareEvents, hardware_events::kInputChanged, 0, nullptr);
}

void Host::close_active_document() {
    if (documents_.empty()) return;
    // Its views go first.
    for (std::size_t i = views_.size(); i-- > 0;)
        if (i < views_.size() && views_[i].doc == documents_.back().get()) close_view(views_[i].view.get());
    // close runs while the document still exists, and pop_back then destroys it.
    documents_.back()->close();
    documents_.pop_back();
}

bool Host::may_close(Document& doc) {
    // An unmodified document closes without a question.
    if (!doc.modified()) return true;
    com::Bstr title;
    doc.interface()->GetTitle(title.put());
    auto* main = static_cast<ui::HWND>(frame_);
    std::u16string question = u"Save the changes to \"" + std::u16string(title.view()) + u"\"?";
    int answer = ui::MessageBoxW(main, question.c_str(), u"Plotara",
                                 ui::MB_YESNOCANCEL | ui::MB_ICONWARNING | ui::MB_DEFBUTTON3);
    if (answer == ui::IDNO) return true;
    // Any answer but Yes or No, including a box closed unanswered, counts as Cancel and keeps the
    // document.
    if (answer != ui::IDYES) return false;
    std::u16string path = doc.path();
    // A document without a path gets the Save As dialog, and cancelling it keeps the document
    // open.
    if (path.empty() && !choose_save_path(path)) return false;
    return save_document(doc, path);
}

bool Host::choose_save_path(std::u16string& path) {
    // The file types a data document can be saved as, from the registered file classes.
    std::u16string filter, defaultExtension;
    DWORD dataType = host_id(guids::GUID_HostDataDocumentClass);
    for (const auto& e : class_entries()) {
        auto d = com::Ptr<IHXFClassObject>(e.object).query<IDocFileDescr>();
        com::Bstr ext, description;
        DWORD type = 0;
        // Only enabled file classes whose document type equals the data-document class's
        // identifier, and whose extension is non-empty, contribute.
        if (e.disabled || !d || FAILED(d->GetDocumentType(&type)) || type != dataType ||
            FAILED(d->GetExtension(ext.put())) || ext.view().empty())
            continue;
        d->GetDescription(description.put());
        std::u16string pattern = u"*." + std::u16string(ext.view());
        // Each class adds a description and a pattern, each ending in '\0'. An example is "Plotara
        // Data File (*.zemcht)\0*.zemcht\0". The first extension found becomes the default.
        filter += std::u16string(description.view()) + u" (" + pattern + u")" + u'\0' + pattern + u'\0';
        if (defaultExtension.empty()) defaultExtension = ext.view();
    }
    // An extra '\0' ends the filter list.
    filter += u'\0';
    // The dialog writes the chosen path into this buffer of 4096 UTF-16 units and is given its
    // size in characters.
    char16_t file[4096] = {};
    ui::OPENFILENAMEW ofn{sizeof(ui::OPENFILENAMEW),
                          static_cast<ui::HWND>(frame_),
                          filter.c_str(),
                          1,
                          file,
                          sizeof file / sizeof file[0],
                          nullptr,
                          u"Save As",
                          ui::OFN_OVERWRITEPROMPT | ui::OFN_HIDEREADONLY,
                          0,
                          0,
                          defaultExtension.c_str()};
    if (!ui::GetSaveFileNameW(&ofn)) return false;
    path = file;
    return true;
}

// Registry number 5 with offset 2 gives 0x00050002.
HostId document_event(Host& host, DWORD offset) { return host.host_id(guids::GUID_HostDocumentEvents) + offset; }

}  // namespace plotara

// The host framework library's class object, for modules loaded without the
// host program having registered it.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(clsid == guids::CLSID_HxfFramework)) return CLASS_E_CLASSNOTAVAILABLE;
    static plotara::Host* fallback = nullptr;
    // Without a running host, one is made with default options and no output, and its constructor
    // sets g_host for the query below.
    if (!plotara::g_host) fallback = new plotara::Host(plotara::Options{}, nullptr);
    (void)fallback;
    return plotara::g_host->class_objects()->QueryInterface(riid, out);
}

