// The files the running process has loaded as code (the program and its
// shared libraries), and the folder that stands for the system's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sys {

// Full paths of the modules mapped into this process, each once, in the
// order of their first executable mapping. Empty when the process's memory
// map cannot be read.
std::vector<std::u16string> loaded_module_paths();

// The same from the text of a memory map (as /proc/<pid>/maps gives it):
// files with an executable mapping; deleted files and anonymous or
// special mappings are left out.
std::vector<std::u16string> module_paths_from_maps(std::string_view maps);

// The folder of the system's shared libraries, without a trailing
// separator: "/usr/lib", which holds the multiarch library folders.
std::u16string system_folder();

}  // namespace sys
