// Types whose identity must be shared by every module of the process (the
// exceptions one extension throws and another catches) are exported with
// default visibility; everything else in the framework stays private to the
// module it is linked into.
#pragma once

#define ZEM_VISIBLE __attribute__((visibility("default")))
