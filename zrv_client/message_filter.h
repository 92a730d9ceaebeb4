// Which host operations may run on a ZRV document: every host message
// identifier falls into one class.
#pragma once

#include "interfaces/host.h"

namespace ZRV {

enum class MessageClass { Unknown = 0, Allowed = 1, Blocked = 2, DataModification = 3, AllowedSave = 5 };

// What the classification needs to know beyond the identifier.
struct MessageContext {
    DWORD flags = 0;          // the message's flag word
    DWORD targetType = 0;     // the document type the message is aimed at
    DWORD settingsType = 0;   // the host data document's settings type (its type + 2)
    DWORD layoutType = 0;     // the host layout document's base type
    // The type of the document's current action; false when it cannot be had.
    bool (*currentActionType)(void* context, HostId* type) = nullptr;
    void* actionContext = nullptr;
    HostId actionClass = 0;   // the host action class's identifier
};

MessageClass classify_message(HostId id, const MessageContext& context);

}  // namespace ZRV
