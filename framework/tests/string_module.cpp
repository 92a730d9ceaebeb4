// A library with a string table of its own, loaded and unloaded by the
// string tests.
#include "framework/zem_string.h"

namespace {
const sys::StringResource kStrings[] = {{300, 0, u"A text of a library that comes and goes"}};
}
ZEM_MODULE_STRINGS(kStrings)

// An address inside the library's string table.
extern "C" __attribute__((visibility("default"))) const void* string_module_table() { return kStrings; }
