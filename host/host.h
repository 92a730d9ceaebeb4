// Plotara, the host application, and its framework services (Hxf): loads the
// extensions, keeps the GUID registry and the class objects, serves settings
// and the extension configuration, delivers messages, and runs documents
// with their extension documents, events and commands.
//
// The parts: host.cpp (core: extensions, identifiers, class entries,
// documents), framework.h (the Hxf services), application.h (the
// application object), document.h and host_document.h (documents and their
// COM face), persistence.h (file classes, save and open), frame.h (idle
// passes, views and menus), settings.h (per-user state). Everything runs on
// the user-interface thread. addons.h: the host's add-ons.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/addons.h"
#include "host/document.h"
#include "host/settings.h"
#include "interfaces/host.h"

namespace plotara {

// How a document file is opened: its creation flags.
enum class OpenMode { Normal, AsSettings, Imported, Recovered };

struct Options {
    DWORD majorVersion = 9;
    DWORD minorVersion = 0;
    DWORD modeWord = 0;
    std::filesystem::path appDir;         // host program folder (ZRV.ini, templates, ...)
    std::filesystem::path extensionsDir;  // extension libraries to load
    std::filesystem::path home;           // per-user state ($ZRV_HOME)
};

// What the host reports to the person running it (transcript lines).
using Output = std::function<void(const std::string& line)>;

class Host {
public:
    explicit Host(Options options, Output output);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const Options& options() const { return options_; }
    IHXFApplication* application() const;
    IHXFClassObjectManager* class_objects() const;
    IHXFGuidRegistry* guid_registry() const;

    // Loads every extension library of the extensions folder and runs both
    // registration phases, then tells the extensions that the main frame
    // exists. Returns the names of the libraries loaded.
    std::vector<std::string> load_extensions();

    // The main frame window and the decorations extensions put into it.
    void* main_window() const { return frame_; }
    // One idle pass of the frame: every decoration hears of it; bands whose
    // text changed are reported to the person.
    void idle();
    // The current text of every band of every decoration ("bar: band text").
    std::vector<std::string> band_lines() const;
    std::string band_line(void* decoration, void* child) const;

    // The GUID's host identifier (number << 16).
    HostId host_id(const GUID& g);

    struct ClassEntry {
        com::Ptr<IHXFClassObject> object;
        HostId type;
        GUID category;
        std::u16string name;
        bool disabled = false;
    };
    const std::vector<ClassEntry>& class_entries() const;

    // Offers a command to the registered document classes (commands that
    // need no document); true when one handled it.
    bool handle_class_command(HostId id);

    // The file class registered for a file extension (without the dot), or null.
    com::Ptr<IUnknown> file_class(const std::u16string& extension) const;

    Document& new_document(DWORD creationFlags, std::u16string path = {}, bool holdReady = false);
    // Saves the document through the file class of the path's extension.
    // A failure leaves an existing file at the path untouched and is shown
    // to the person; returns false then.
    bool save_document(Document& doc, const std::u16string& path);
    // Opens a document file; null (after telling the person) when it cannot.
    // With holdReady the document-ready event waits for announce_ready.
    Document* open_document(const std::u16string& path, OpenMode mode = OpenMode::Normal, bool holdReady = false);
    // Shows an error message box with the host's caption.
    void show_error(const std::u16string& text) const;

    // The input hardware: its configuration as an XML document type and a
    // document; changing the pods tells every open document.
    std::u16string configuration_type() const;
    std::u16string configuration_document() const;
    void change_input_hardware(const std::u16string& pods);
    Document* active_document() const { return documents_.empty() ? nullptr : documents_.back().get(); }
    void close_active_document();
    // Before a modified document is closed the person is asked, as a desktop
    // application asks: save it (to its file, or to one chosen in the Save As
    // dialog when it has none), discard the changes, or cancel. Cancel is the
    // default, so a question nobody answers keeps the work. True when the
    // document may close (it was not modified, was saved, or its changes are
    // discarded).
    bool may_close(Document& doc);

    // Views: each in a frame window of its own inside the main frame; the
    // newest view of the active document is the active view.
    bool open_view(Document& doc, HostId viewClass);
    // The view class registered under a name (null: none).
    HostId view_class(const std::u16string& name) const;
    IHXFView* active_view() const;
    // How many views of a view class are open.
    std::size_t open_view_count(HostId viewClass) const;
    void* view_frame(IHXFView* view) const;
    void close_view(IHXFView* view);
    // Hands a host message (Copy, ...) to the active view; true when it took it.
    bool message_to_active_view(HostId message);
    // The commands the class objects put into the menus, in registration order.
    struct MenuEntry {
        std::u16string path;
        HostId id;
        std::u16string text;
        DWORD flags;
        DWORD icon;
        std::u16string group;
    };
    const std::vector<MenuEntry>& menu() const { return menu_; }
    // Runs a menu command by the route of every command: the active
    // document's extensions first, then the document classes.
    bool run_menu_command(HostId id);

    // Help topics the extensions asked the host to show.
    struct HelpRequest {
        std::u16string helpSet;
        std::u16string topic;
    };
    const std::vector<HelpRequest>& help_requests() const { return help_; }

    KeyValueFile& settings() { return *settings_; }
    KeyValueFile& extension_configuration() { return *config_; }
    // The host's add-ons, from the program folder's "AddOns.txt".
    const std::vector<AddOn>& add_ons() const { return addOns_; }
    void say(const std::string& line) const {
        if (output_) output_(line);
    }

private:
    // The Save As dialog for a data document; false when it was cancelled.
    bool choose_save_path(std::u16string& path);
    // With untitledWhenReady the path names the file the document was made
    // from only until it is ready.
    Document& create_document(DWORD creationFlags, std::u16string path, com::Ptr<IStorage> storage,
                              com::Ptr<ILockBytes> bytes, DocumentData data, bool holdReady,
                              bool untitledWhenReady = false);
    // The documents' property stores in file form: a class's properties are
    // kept by the class's GUID, so they mean the same in every session, and
    // come back only where that class is registered.
    std::string properties_text(const std::map<DWORD, DWORD>& properties) const;
    // Writes the whole document file; false (after telling the person) when it fails.
    bool write_document(Document& doc, const std::u16string& path, ILockBytesClass* fileClass, bool settingsFile,
                        HRESULT& outcome);
    std::map<DWORD, DWORD> properties_from_text(std::string_view text);
    friend class ApplicationImpl;
    friend class FrameworkImpl;
    Options options_;
    Output output_;
    std::unique_ptr<KeyValueFile> settings_, config_;
    com::Ptr<IUnknown> framework_;  // the Hxf class object and its services
    DWORD frameworkCookie_ = 0;
    std::vector<std::unique_ptr<Document>> documents_;
    std::vector<HelpRequest> help_;
    struct OpenView {
        Document* doc;
        HostId viewClass;
        void* frame;
        com::Ptr<IHXFView> view;
    };
    std::vector<OpenView> views_;
    std::vector<MenuEntry> menu_;
    std::vector<void*> libraries_;
    void* frame_ = nullptr;
    std::vector<void*> decorations_;
    std::map<void*, std::string> shownBands_;
    std::u16string pods_ = u"Pod 1: Bridge amplifier\nPod 2: Bridge amplifier";
    std::vector<AddOn> addOns_;
};

// Host built-in event class offsets and the host's own file classes.
HostId document_event(Host& host, DWORD offset);

}  // namespace plotara
