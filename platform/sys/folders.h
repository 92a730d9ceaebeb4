// Where the suite keeps its state on this machine: one folder per user and
// one for the whole machine. Both are decided by the environment so that
// tests and several installations can keep their state apart.
#pragma once

#include <filesystem>

namespace sys {

// The per-user state folder: $ZRV_HOME, else $XDG_DATA_HOME/zrv, else
// ~/.local/share/zrv, else zrv in the temporary folder. Not created here.
std::filesystem::path user_data_folder();

// The machine-wide state folder: $ZRV_MACHINE_DIR, else /var/lib/zrv. Not
// created here; ordinary users usually may read it but not write it.
std::filesystem::path machine_data_folder();

}  // namespace sys
