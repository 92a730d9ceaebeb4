/*
 * Tests ZRV::classify_message against tables that pair a host identifier with the MessageClass
 * expected for it, with every MessageContext built by context(). One test covers identifiers whose
 * class is fixed by their value alone. One covers identifiers whose class depends on the context's
 * flags and target type. One covers an identifier whose class depends on the current action, which
 * is read through a callback.
 */
#include <gtest/gtest.h>

#include "zrv_client/message_filter.h"

using ZRV::MessageClass;

namespace {

// Base for the action types in the third test. context() stores this same value as actionClass, so
// each case's type there is this base plus a small offset.
constexpr HostId kActionClass = 0x00070000;

// State that current_action reads through the context's void pointer; known false stands for "no
// current action".
struct Action {
    bool known;
    HostId type;
};

// Callback stored in currentActionType. When the action is unknown it returns false and leaves
// *type untouched; otherwise it writes the type and returns true. context must point to an Action.
bool current_action(void* context, HostId* type) {
    auto* a = static_cast<Action*>(context);
    if (!a->known) return false;
    *type = a->type;
    return true;
}

// The defaults give flags 0, target 0 and a null action context. The settings and layout types are
// fixed here, and the second test aims its targets at exactly these values.
ZRV::MessageContext context(DWORD flags = 0, DWORD target = 0, Action* action = nullptr) {
    ZRV::MessageContext c;
    c.flags = flags;
    c.targetType = target;
    c.settingsType = 0x00030002;
    c.layoutType = 0x00040000;
    c.actionClass = kActionClass;
    c.currentActionType = &current_action;
    c.actionContext = action;
    return c;
}

// Uses the default context. Neighbouring identifiers pin the range ends, for example 0x80100009 is
// DataModification while 0x8010000A is Unknown, and 0x800C001A is Blocked while 0x800C001B is
// Unknown.
TEST(MessageFilter, IdentifiersFallIntoTheirClasses) {
    struct Case {
        HostId id;
        MessageClass expected;
    } cases[] = {
        {0x800C000F, MessageClass::DataModification}, {0x800C0010, MessageClass::DataModification},
        {0x80100000, MessageClass::DataModification}, {0x80100009, MessageClass::DataModification},
        {0x8010000A, MessageClass::Unknown},          {0x80010000, MessageClass::Allowed},
        {0x80010006, MessageClass::Allowed},          {0x80010008, MessageClass::Allowed},
        {0x8001000B, MessageClass::Allowed},          {0x80010010, MessageClass::Unknown},
        {0x80010014, MessageClass::AllowedSave},      {0x80010015, MessageClass::Allowed},
        {0x80010023, MessageClass::Allowed},          {0x80010024, MessageClass::Unknown},
        {0x80010026, MessageClass::Allowed},          {0x8004000A, MessageClass::Allowed},
        {0x800C0001, MessageClass::Allowed},          {0x800C0002, MessageClass::Unknown},
        {0x800C001A, MessageClass::Blocked},          {0x800C001B, MessageClass::Unknown},
        {0x800C001C, MessageClass::Blocked},          {0x800C0020, MessageClass::Blocked},
        {0x800C0022, MessageClass::Blocked},          {0x800C0058, MessageClass::Blocked},
        {0x800C0059, MessageClass::Blocked},          {0x800C0051, MessageClass::Allowed},
        {0x80110000, MessageClass::Unknown},
    };
    // Streaming the identifier in hex names the failing case in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(ZRV::classify_message(c.id, context()), c.expected) << std::hex << c.id;
}

TEST(MessageFilter, SettingsEditsAreBlockedOnlyWhenAimedAtSettingsOrLayouts) {
    struct Case {
        DWORD flags, target;
        MessageClass expected;
    } cases[] = {
        {0x40, 0x00030002, MessageClass::Blocked}, {0x40, 0x00040000, MessageClass::Blocked},
        {0x00, 0x00030002, MessageClass::Allowed}, {0x40, 0x00030000, MessageClass::Allowed},
        {0x41, 0x00040000, MessageClass::Blocked},
    };
    // All three identifiers share one rule. Each is Blocked only when flag 0x40 is set and the
    // target equals settingsType 0x00030002 or layoutType 0x00040000. Target 0x00030000 and flags
    // 0 stay Allowed, while 0x41 is still Blocked, so the other flag bits do not matter.
    for (HostId id : {0x80010007u, 0x80010009u, 0x8001000Au})
        for (const auto& c : cases)
            EXPECT_EQ(ZRV::classify_message(id, context(c.flags, c.target)), c.expected)
                << std::hex << id << " " << c.flags << " " << c.target;
}

// Offsets 7, 8 and 13 from kActionClass block the message; offsets 1 and 14, or an unknown action,
// leave it Allowed.
TEST(MessageFilter, UndoLikeMessageDependsOnTheCurrentAction) {
    struct Case {
        Action action;
        MessageClass expected;
    } cases[] = {
        {{true, kActionClass + 7}, MessageClass::Blocked},  {{true, kActionClass + 8}, MessageClass::Blocked},
        {{true, kActionClass + 13}, MessageClass::Blocked}, {{true, kActionClass + 1}, MessageClass::Allowed},
        {{true, kActionClass + 14}, MessageClass::Allowed}, {{false, 0}, MessageClass::Allowed},
    };
    // The loop takes a non-const reference because context() needs an Action* to pass as the
    // callback context.
    for (auto& c : cases)
        EXPECT_EQ(ZRV::classify_message(0x800C001E, context(0, 0, &c.action)), c.expected) << c.action.type;
    // A value-initialized context that sets neither a callback nor an action must still give
    // Allowed.
    EXPECT_EQ(ZRV::classify_message(0x800C001E, ZRV::MessageContext{}), MessageClass::Allowed);
}

}  // namespace
