/*
 * Sorts a host message identifier into a MessageClass by testing it against fixed inclusive
 * identifier ranges, where the first test that matches decides. Two groups need the context as
 * well as the identifier. Settings edits are blocked only when the targeted flag bit is set and
 * the message aims at the settings or layout document type. One identifier is blocked only when
 * the document's current action, read through the context's callback, is one of three action
 * types. Any identifier that matches no table and no special case is Unknown.
 */
#include "zrv_client/message_filter.h"

namespace ZRV {

namespace {
// An inclusive span of identifiers; a single identifier is written with first equal to last.
struct Range {
    HostId first, last;
};

constexpr Range kDataModification[] = {{0x800C000F, 0x800C0010}, {0x80100000, 0x80100009}};
constexpr Range kAllowed[] = {
    {0x80010000, 0x80010006}, {0x80010008, 0x80010008}, {0x8001000B, 0x8001000F}, {0x80010015, 0x80010023},
    {0x80010026, 0x80010026}, {0x80040000, 0x8004000A}, {0x800C0001, 0x800C0001}, {0x800C0003, 0x800C0004},
    {0x800C0014, 0x800C0018}, {0x800C001F, 0x800C001F}, {0x800C002C, 0x800C0033}, {0x800C0040, 0x800C0040},
    {0x800C0046, 0x800C0047}, {0x800C004D, 0x800C0051}};
constexpr Range kBlocked[] = {{0x800C001A, 0x800C001A}, {0x800C001C, 0x800C001C}, {0x800C0020, 0x800C0020},
                              {0x800C0022, 0x800C0022}, {0x800C0058, 0x800C0059}};
// Settings edits that reach raw data when aimed at a settings or layout document.
constexpr Range kSettingsEdits[] = {{0x80010007, 0x80010007}, {0x80010009, 0x8001000A}};
constexpr HostId kUndoLike = 0x800C001E;
constexpr DWORD kTargetedFlag = 0x40;

// Linear scan; true when id lies inside any range with both ends included, so 0x80010008 matches
// the one-element range {0x80010008, 0x80010008}.
template <std::size_t N>
bool in(const Range (&ranges)[N], HostId id) {
    for (const Range& r : ranges)
        if (id >= r.first && id <= r.last) return true;
    return false;
}
}  // namespace

MessageClass classify_message(HostId id, const MessageContext& c) {
    // The tables are tested in this order, so an identifier listed in two of them takes the class
    // of the first.
    if (in(kDataModification, id)) return MessageClass::DataModification;
    if (in(kAllowed, id)) return MessageClass::Allowed;
    if (in(kBlocked, id)) return MessageClass::Blocked;
    if (id == 0x80010014) return MessageClass::AllowedSave;
    if (in(kSettingsEdits, id)) {
        // Both conditions must hold. With flags 0x40, targetType 7 and settingsType 7 the edit is
        // Blocked; with the flag bit clear it is Allowed whatever the types. A zero settingsType
        // or layoutType is skipped, so a missing document type never counts as a match.
        bool targeted = (c.flags & kTargetedFlag) != 0 &&
                        ((c.settingsType && c.targetType == c.settingsType) || (c.layoutType && c.targetType == c.layoutType));
        return targeted ? MessageClass::Blocked : MessageClass::Allowed;
    }
    if (id == kUndoLike) {
        HostId type = 0;
        // With no callback, or when the callback cannot report a type, the message is allowed.
        if (!c.currentActionType || !c.currentActionType(c.actionContext, &type)) return MessageClass::Allowed;
        // The action types are offsets from the host action class's identifier, so the match
        // compares against actionClass plus each offset.
        for (DWORD offset : {host_ids::action_types::kDeleteSelection, host_ids::action_types::kCut, host_ids::action_types::kInternal1})
            if (type == c.actionClass + offset) return MessageClass::Blocked;
        return MessageClass::Allowed;
    }
    return MessageClass::Unknown;
}

}  // namespace ZRV
