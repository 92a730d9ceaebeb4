/*
 * Runs a host document that owns its COM face HostDocumentImpl, its extension documents, its data
 * and its undo and redo stacks. Most operations a person performs go through run_message, where
 * any message hook can refuse them. Only after that does the data change, an event go out through
 * raise_event and notify, and, for changes to content, the document get marked dirty. Sampling is
 * its own sequence: start_sampling asks every sink, record_block feeds blocks to them, and
 * stop_sampling or close ends it.
 */
#include "host/document.h"

#include <algorithm>
#include <cstdio>

#include "host/framework.h"
#include "host/host.h"
#include "host/host_document.h"
#include "platform/sys/codepage.h"

namespace plotara {

using sys::utf16_to_utf8;
using namespace host_ids;
using sys::utf8_to_utf16;

Document::Document(Host& host, DWORD creationFlags, std::u16string path)
    : host_(host), flags_(creationFlags), path_(std::move(path)) {
    // The face gets a pointer back to this document, and the casts in modified, notify, filter and
    // the other methods rely on impl_ holding a HostDocumentImpl.
    impl_ = com::Ptr<IHXFDocument>::adopt(static_cast<IHXFDocument*>(new HostDocumentImpl(host, this)));
}

// close returns at once once closed, so an explicit close followed by destruction tears down only
// once.
Document::~Document() { close(); }

IHXFDocument* Document::interface() const { return impl_.get(); }

bool Document::modified() const { return static_cast<HostDocumentImpl*>(impl_.get())->modified(); }

int Document::notify(HostId eventId, std::uintptr_t argument, void* data) {
    return static_cast<HostDocumentImpl*>(impl_.get())->notify(eventId, argument, data);
}

bool Document::filter(IHXFMessage* message) { return static_cast<HostDocumentImpl*>(impl_.get())->filter(message); }

bool Document::handle_command(HostId id) {
    for (auto& e : extensions_)
        if (e.document->HandleCommand(id) == S_OK) return true;
    return false;
}

std::optional<bool> Document::command_enabled(HostId id) {
    for (auto& e : extensions_) {
        // Each extension gets a fresh enabler, so one answer cannot carry over to the next; an
        // extension counts only when it returns S_OK and set a state, and any nonzero state means
        // enabled.
        auto enabler = com::make<Enabler>();
        if (e.document->EnableCommand(id, enabler.get()) == S_OK && enabler->state_) return *enabler->state_ != 0;
    }
    return std::nullopt;
}

void Document::close() {
    if (closed_) return;
    // Sampling stops before closed_ is set so the sinks still hear SamplingStopped; then each
    // extension document is detached and the face's contents cleared.
    stop_sampling();
    closed_ = true;
    for (auto& e : extensions_) e.document->Detach();
    extensions_.clear();
    static_cast<HostDocumentImpl*>(impl_.get())->clear();
}

void Document::announce_ready() {
    // Runs at most once, and never after close.
    if (ready_ || closed_) return;
    ready_ = true;
    notify(host_ids::kEventDocumentReady, reinterpret_cast<std::uintptr_t>(interface()), interface());
    // A document made from a settings file loses that file's path only now, after the observers
    // have seen it ready.
    if (untitledWhenReady_) path_.clear();
    untitledWhenReady_ = false;
}

int Document::raise_event(const GUID& eventClass, DWORD offset, std::uintptr_t argument, void* data) {
    // The event identifier is the host identifier of the event class plus the offset within that
    // class.
    return notify(host_.host_id(eventClass) + offset, argument, data);
}

bool Document::run_message(HostId message, DWORD flags, DWORD targetType) {
    if (closed_) return false;
    auto m = com::make<HostMessage>(message, flags, targetType);
    // Any hook cancelling the message refuses the operation, and the person is told its identifier
    // in hex, such as "0x80010002" for a speed change.
    if (filter(m.get())) return true;
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", message);
    host_.say(std::string("The operation ") + id + " was refused.");
    return false;
}

bool Document::rename_channel(std::size_t index, const std::u16string& title) {
    // An out-of-range index fails before any hook is asked; otherwise the order is hook, change,
    // event, dirty mark.
    if (index >= data_.channels.size() || !run_message(messages::kRenameChannel)) return false;
    data_.channels[index].title = title;
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kChannelTitle, index,
                const_cast<char16_t*>(title.c_str()));
    interface()->SetDirty(1);
    return true;
}

bool Document::enable_channel(std::size_t index, bool enabled) {
    if (index >= data_.channels.size() || !run_message(messages::kEnableChannel)) return false;
    data_.channels[index].enabled = enabled;
    DWORD value = enabled ? 1 : 0;
    // Observers get the channel index as the argument and a pointer to 1 or 0 as the data.
    raise_event(guids::GUID_HostSamplingEvents, sampling_events::kChannelEnabled, index, &value);
    interface()->SetDirty(1);
    return true;
}

bool Document::set_speed(double speed) {
    // The negated comparison rejects NaN as well as zero and negative speeds.
    if (!(speed > 0) || !run_message(messages::kSetSpeed)) return false;
    data_.speed = speed;
    raise_event(guids::GUID_HostSamplingEvents, sampling_events::kSpeed, 0, &speed);
    interface()->SetDirty(1);
    return true;
}

bool Document::change_channel_display(std::size_t index) {
    if (index >= data_.channels.size() || !run_message(messages::kChannelDisplay)) return false;
    // Display changes raise an event but change no data and leave the dirty mark alone.
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kChannelDisplay, index, nullptr);
    return true;
}

bool Document::change_display_settings() {
    if (!run_message(messages::kDisplaySettings)) return false;
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kDisplaySettings, 0, nullptr);
    return true;
}

bool Document::edit_data() {
    if (!run_message(messages::kEditData)) return false;
    interface()->SetDirty(1);
    return true;
}

bool Document::delete_data() {
    if (!run_message(messages::kDeleteData)) return false;
    // Every recorded block is dropped, while the channels and their settings stay.
    data_.blocks.clear();
    interface()->SetDirty(1);
    return true;
}

bool Document::action_event(const Action& a, DWORD how) {
    auto action = com::make<HostAction>(host_.host_id(guids::GUID_HostActionClass) + a.typeOffset, a.name, a.detail);
    auto* impl = static_cast<HostDocumentImpl*>(interface());
    // The action stays current for the whole message and event, so hooks and observers can reach
    // it, and is cleared afterwards whether or not the message passed.
    impl->set_current_action(action);
    // kActionDone maps to kPerformAction, kActionUndone to kUndo, and any other value to kRedo.
    HostId message = how == kActionDone ? messages::kPerformAction : how == kActionUndone ? messages::kUndo : messages::kRedo;
    bool allowed = run_message(message);
    if (allowed) {
        raise_event(guids::GUID_HostDocumentEvents, doc_events::kAction, how, action.get());
        interface()->SetDirty(1);
    }
    impl->set_current_action(nullptr);
    return allowed;
}

bool Document::perform_action(DWORD typeOffset, const std::u16string& name, const std::u16string& detail) {
    Action a{typeOffset, name, detail};
    if (!action_event(a, kActionDone)) return false;
    // Only an action whose message passed is recorded, and recording it empties the redo stack.
    undo_.push_back(std::move(a));
    redo_.clear();
    return true;
}

bool Document::undo() { return move_action(undo_, redo_, kActionUndone, "There is nothing to undo."); }

bool Document::redo() { return move_action(redo_, undo_, kActionRedone, "There is nothing to redo."); }

bool Document::move_action(std::vector<Action>& from, std::vector<Action>& to, DWORD how, const char* nothing) {
    if (from.empty()) {
        host_.say(nothing);
        return false;
    }
    // A refused undo or redo leaves both stacks as they were; only one that passed moves the
    // action across.
    if (!action_event(from.back(), how)) return false;
    to.push_back(std::move(from.back()));
    from.pop_back();
    return true;
}

bool Document::start_sampling() {
    // Already sampling counts as success without asking the hooks or sinks again.
    if (sampling_) return true;
    if (!run_message(messages::kStartSampling)) return false;
    auto* impl = static_cast<HostDocumentImpl*>(interface());
    for (auto& sink : impl->sinks()) {
        IZEMString* why = nullptr;
        std::int32_t value = 0;
        HRESULT hr = sink->MaySamplingStart(&why, &value);
        std::u16string text = why ? std::u16string(why->Chars()) : std::u16string();
        if (why) why->Release();
        // The first failing sink stops the start and its reason, if any, is shown; sinks asked
        // before it get no SamplingStarted. The reason string was copied into text before its
        // release, so it can still be shown here.
        if (FAILED(hr)) {
            host_.say(text.empty() ? "Sampling was refused." : "Sampling was refused: " + utf16_to_utf8(text));
            return false;
        }
    }
    // Sinks hear SamplingStarted only after every sink agreed.
    sampling_ = true;
    for (auto& sink : impl->sinks()) sink->SamplingStarted();
    return true;
}

void Document::record_block(std::uint32_t samplesPerChannel, bool recording) {
    if (!sampling_) return;
    auto* impl = static_cast<HostDocumentImpl*>(interface());
    std::vector<std::uint32_t> counts;
    // Disabled channels get a count of 0 and are skipped below, so no SamplesArrived is sent for
    // them.
    for (const Channel& c : data_.channels) counts.push_back(c.enabled ? samplesPerChannel : 0);
    auto block = com::make<HostBlockData>(counts.size());
    // auto makes a copy of the sink list, so the same sinks see the whole block from HandOver to
    // DataBlockEnded.
    auto sinks = impl->sinks();
    // The block counts once it is complete: while it is recorded, the count is of the blocks before it.
    std::uint32_t parameters[2] = {static_cast<std::uint32_t>(data_.blocks.size()), samplesPerChannel};
    // With two blocks already kept and 500 samples per channel, every sink gets the parameters 2
    // and 500, and recording arrives as 1 or 0.
    for (auto& sink : sinks) {
        sink->HandOver(static_cast<IHXFBlockData*>(block.get()));
        sink->DataBlockStarted(parameters, recording ? 1 : 0);
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (!counts[i]) continue;
        // Each channel's count is written into the handed-over block before the sinks hear of its
        // samples.
        block->counts[i] = counts[i];
        for (auto& sink : sinks) sink->SamplesArrived(counts[i]);
    }
    // The block is appended before the sinks hear DataBlockEnded, and the dirty mark follows after
    // them.
    if (recording) data_.blocks.push_back(counts);
    for (auto& sink : sinks) sink->DataBlockEnded();
    if (recording) interface()->SetDirty(1);
}

std::u16string Document::sampling_description() const {
    std::size_t on = 0;
    for (const Channel& c : data_.channels) on += c.enabled ? 1 : 0;
    // At 1000 samples per second with 2 of 4 channels enabled this gives "Sampling at 1000 samples
    // per second on 2 of 4 channels."; %g prints 1000000 as 1e+06.
    char b[160];
    std::snprintf(b, sizeof b, "Sampling at %g samples per second on %zu of %zu channels.", data_.speed, on,
                  data_.channels.size());
    return utf8_to_utf16(b);
}

bool Document::block_position(std::int64_t position, DWORD& block, DWORD& offset) const {
    if (position < 0) return false;
    for (std::size_t i = 0; i < data_.blocks.size(); ++i) {
        std::int64_t length = 0;
        // A block's length is its longest channel count; with blocks of 100 and 50, position 120
        // lands in block 1 at offset 20, and 150 or more returns false.
        for (std::uint32_t n : data_.blocks[i]) length = std::max<std::int64_t>(length, n);
        if (position < length) {
            block = static_cast<DWORD>(i);
            offset = static_cast<DWORD>(position);
            return true;
        }
        position -= length;
    }
    return false;
}

bool Document::fail_action(const std::u16string& name, const std::u16string& detail, const std::u16string& why) {
    auto action = com::make<HostAction>(host_.host_id(guids::GUID_HostActionClass) + action_types::kEdit, name, detail);
    // Only the message is checked; the failure event then carries the action and the reason, and
    // no data, dirty mark or undo entry changes.
    if (!run_message(messages::kPerformAction)) return false;
    HostCommandFailure failure{action.get(), why.c_str()};
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kActionFailed, kActionDone, &failure);
    return true;
}

void Document::play_macro(const std::u16string& name) {
    HostMacro macro{interface(), name.c_str()};
    // Both events go out back to back with the same local macro record, whose pointers stay valid
    // only during these calls.
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kMacroStarted, 0, &macro);
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kMacroEnded, 0, &macro);
}

void Document::device_message(const GUID* device, DWORD number, const std::u16string& title, const std::u16string& text,
                              const std::vector<std::uint8_t>& data) {
    // No device gives host identifier 0, and empty data gives a null pointer with length 0.
    HostDeviceMessage m{title.c_str(), text.c_str(), device ? host_.host_id(*device) : 0, number,
                        data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size())};
    raise_event(guids::GUID_HostDocumentEvents, doc_events::kDeviceMessage, 0, &m);
}

void Document::stop_sampling() {
    if (!sampling_) return;
    // The flag is cleared before the sinks are told, so a later call, such as close after a stop,
    // does nothing.
    sampling_ = false;
    for (auto& sink : static_cast<HostDocumentImpl*>(interface())->sinks()) sink->SamplingStopped();
}

}  // namespace plotara
