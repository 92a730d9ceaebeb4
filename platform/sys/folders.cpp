#include "platform/sys/folders.h"

#include <cstdlib>

namespace sys {

namespace fs = std::filesystem;

namespace {
// An empty variable counts as unset, as the XDG rules ask.
const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}
}  // namespace

fs::path user_data_folder() {
    if (const char* h = env("ZRV_HOME")) return h;
    if (const char* x = env("XDG_DATA_HOME")) return fs::path(x) / "zrv";
    if (const char* home = env("HOME")) return fs::path(home) / ".local/share/zrv";
    return fs::temp_directory_path() / "zrv";
}

fs::path machine_data_folder() {
    if (const char* m = env("ZRV_MACHINE_DIR")) return m;
    return "/var/lib/zrv";
}

}  // namespace sys
