// The host's command objects (host class kCommandObjectClass): an extension
// asks the host for one, defines it once (identifier, menu path, text, flags,
// icon, group) and hands it back through IHXFCommandProvider; the host's
// menus show what it holds. Commands themselves run through the documents'
// and document classes' command tables.
#pragma once

#include "interfaces/host.h"

namespace plotara {

// The host class whose CreateObject makes an undefined command object.
com::Ptr<IHXFHostClass> make_command_object_class();

}  // namespace plotara
