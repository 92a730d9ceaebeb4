// Plotara, the host application, and its framework services (Hxf): loads the
// extensions, keeps the GUID registry and the class objects, serves settings
// and the extension configuration, delivers messages, and runs documents
// with their extension documents, events and commands.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/document_data.h"
#include "interfaces/host.h"

namespace plotara {

// The host's own operations, as the messages that pass every extension's
// message hook before they run.
namespace messages {
constexpr HostId kStartSampling = 0x800C0001;
constexpr HostId kEditData = 0x800C000F;
constexpr HostId kDeleteData = 0x800C001A;
constexpr HostId kUndo = 0x800C001E;
constexpr HostId kRenameChannel = 0x80010000;
constexpr HostId kEnableChannel = 0x80010001;
constexpr HostId kSetSpeed = 0x80010002;
constexpr HostId kChannelDisplay = 0x80010003;
constexpr HostId kDisplaySettings = 0x80010004;
constexpr HostId kPerformAction = 0x80010005;
constexpr HostId kRedo = 0x80010006;
constexpr HostId kSave = 0x80010014;
}  // namespace messages

// The argument of the document query event: counts how often it was asked.
class HostEventQueryArgument final : public com::Object<IHXFEventQuery> {
public:
    HRESULT Reserved1() override { return E_NOTIMPL; }
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Answer(DWORD* value) override {
        if (!value) return E_POINTER;
        ++asked;
        *value = 1;
        return S_FALSE;
    }
    int asked = 0;
};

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

// The per-user state folder: $ZRV_HOME, else $XDG_DATA_HOME/zrv, else ~/.local/share/zrv.
std::filesystem::path default_home();

// Key/value store kept in a UTF-8 text file ("key=value" per line), written
// atomically on every change.
class KeyValueFile {
public:
    explicit KeyValueFile(std::filesystem::path file);
    std::optional<std::u16string> get(const std::u16string& key) const;
    void set(const std::u16string& key, const std::u16string& value);
    const std::filesystem::path& path() const { return file_; }

private:
    void save() const;
    std::filesystem::path file_;
    std::map<std::u16string, std::u16string> values_;
};

class Host;
class Document;

// What the host reports to the person running it (transcript lines).
using Output = std::function<void(const std::string& line)>;

class Document {
public:
    Document(Host& host, DWORD creationFlags, std::u16string path);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    IHXFDocument* interface() const;
    DWORD creation_flags() const { return flags_; }
    const std::u16string& path() const { return path_; }
    // Extension documents in the order of their classes' registration.
    struct Extension {
        HostId classId;
        std::u16string className;
        com::Ptr<ICustomDocument> document;
    };
    const std::vector<Extension>& extensions() const { return extensions_; }

    // Observers subscribed for an event; returns how many were told.
    int notify(HostId eventId, std::uintptr_t argument, void* data);
    // Tells the observers that the document is ready (once).
    void announce_ready();
    bool ready() const { return ready_; }
    // Asks every message hook; false when one cancels the message.
    bool filter(IHXFMessage* message);
    // Offers a command to the extension documents; true when one handled it.
    bool handle_command(HostId id);
    // Whether any extension enables the command (0xFFFF), disables it (0) or
    // none answers (nullopt).
    std::optional<bool> command_enabled(HostId id);
    void close();

    DocumentData& data() { return data_; }
    const DocumentData& data() const { return data_; }

    // ---- Operations a person performs. Each first passes the message hooks;
    // false when a hook refused it (the person is told) or it cannot run.
    bool run_message(HostId message, DWORD flags = 0, DWORD targetType = 0);
    bool rename_channel(std::size_t index, const std::u16string& title);
    bool enable_channel(std::size_t index, bool enabled);
    bool set_speed(double speed);
    bool change_channel_display(std::size_t index);
    bool change_display_settings();
    bool edit_data();
    bool delete_data();
    bool perform_action(DWORD typeOffset, const std::u16string& name, const std::u16string& detail);
    bool undo();
    bool redo();
    // Sampling: start (the sinks may refuse), record blocks, stop. A block
    // that is only monitored is shown to the sinks but not kept.
    bool start_sampling();
    void record_block(std::uint32_t samplesPerChannel, bool recording = true);
    void stop_sampling();
    bool sampling() const { return sampling_; }
    // Changed since it was made, opened or last saved (the host's own state
    // or an extension stream that has something to save).
    bool modified() const;
    // How sampling runs, as the host describes it.
    std::u16string sampling_description() const;
    // The block (from 0) and offset of a sample position counted per channel
    // over the recorded blocks; false when it lies outside them.
    bool block_position(std::int64_t position, DWORD& block, DWORD& offset) const;
    // What the host said about the last save.
    const std::u16string& save_message() const { return saveMessage_; }

    // Happenings the host reports to the extensions as document events.
    // An action that fails (after its message passed): nothing changes.
    bool fail_action(const std::u16string& name, const std::u16string& detail, const std::u16string& why);
    // A macro plays on this document: started, then ended.
    void play_macro(const std::u16string& name);
    // A message from a device (none: device 0), with private data.
    void device_message(const GUID* device, DWORD number, const std::u16string& title, const std::u16string& text,
                        const std::vector<std::uint8_t>& data);
    // A host event of class A or B with an offset, as the host raises it.
    int raise_event(const GUID& eventClass, DWORD offset, std::uintptr_t argument, void* data);

private:
    friend class HostDocumentImpl;
    friend class Host;
    Host& host_;
    DWORD flags_;
    std::u16string path_;
    DocumentData data_;
    bool ready_ = false;
    bool sampling_ = false;
    std::u16string saveMessage_;
    struct Action {
        DWORD typeOffset;
        std::u16string name, detail;
    };
    std::vector<Action> undo_, redo_;
    bool action_event(const Action& a, DWORD how);
    // Undoes or redoes the newest action of `from`, which then moves to `to`.
    bool move_action(std::vector<Action>& from, std::vector<Action>& to, DWORD how, const char* nothing);
    com::Ptr<IHXFDocument> impl_;
    std::vector<Extension> extensions_;
    bool closed_ = false;
};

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

    // Views: each in a frame window of its own inside the main frame; the
    // newest view of the active document is the active view.
    bool open_view(Document& doc, HostId viewClass);
    // The view class registered under a name (null: none).
    HostId view_class(const std::u16string& name) const;
    IHXFView* active_view() const;
    void* view_frame(IHXFView* view) const;
    void close_view(IHXFView* view);
    // Hands a host message (Copy, ...) to the active view; true when it took it.
    bool message_to_active_view(HostId message);
    // The commands the class objects put into the menus, in registration order.
    struct MenuEntry {
        std::u16string path;
        HostId id;
        com::Ptr<IHXFCommandProvider> owner;
    };
    const std::vector<MenuEntry>& menu() const { return menu_; }
    // Runs a menu command: the active document's extensions first, then the
    // class that added it.
    bool run_menu_command(HostId id);

    // Help topics the extensions asked the host to show.
    struct HelpRequest {
        std::u16string helpSet;
        std::u16string topic;
    };
    const std::vector<HelpRequest>& help_requests() const { return help_; }

    KeyValueFile& settings() { return *settings_; }
    KeyValueFile& extension_configuration() { return *config_; }
    void say(const std::string& line) const {
        if (output_) output_(line);
    }

private:
    Document& create_document(DWORD creationFlags, std::u16string path, com::Ptr<IStorage> storage,
                              com::Ptr<ILockBytes> bytes, DocumentData data, bool holdReady);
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
};

// Host built-in event class offsets and the host's own file classes.
HostId document_event(Host& host, DWORD offset);

}  // namespace plotara
