// A host document as the host runs it: its data, its extension documents
// (one per registered document class, in registration order), and the
// operations a person performs on it, each of which first passes every
// extension's message hook. Its COM face is HostDocumentImpl
// (host/host_document.h). User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/document_data.h"
#include "interfaces/host.h"

namespace plotara {

class Host;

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
    // Made from a settings file: path_ names that file until the document is
    // ready, then the document is untitled (unless it was saved as a file).
    bool untitledWhenReady_ = false;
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

}  // namespace plotara
