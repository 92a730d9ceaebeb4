/*
 * Turns the text of the process's memory map into the list of files mapped with execute
 * permission, as UTF-16 paths, each listed once in the order it first appears.
 * module_paths_from_maps does all the parsing line by line. loaded_module_paths only reads
 * /proc/self/maps whole and hands the text over, giving an empty list when the file cannot be
 * opened. system_folder returns a fixed folder and reads nothing.
 */
#include "platform/sys/process_modules.h"

#include <fstream>
#include <set>
#include <sstream>

#include "platform/sys/codepage.h"

namespace sys {

std::vector<std::u16string> module_paths_from_maps(std::string_view maps) {
    std::vector<std::u16string> paths;
    // Holds the UTF-8 form of each path kept so far, so a library whose code is mapped in several
    // executable segments is listed once, at its first segment.
    std::set<std::string> seen;
    std::size_t at = 0;
    while (at < maps.size()) {
        std::size_t end = maps.find('\n', at);
        if (end == std::string_view::npos) end = maps.size();
        std::string_view line = maps.substr(at, end - at);
        // Moving one past the newline means a last line without a newline ends the loop, because
        // at then exceeds the size.
        at = end + 1;
        // address perms offset device inode path; the path may hold blanks.
        std::size_t field = 0, i = 0;
        std::string_view perms;
        // Each pass skips a run of blanks and takes one field. After five fields, i sits just past
        // the inode, so the rest of the line is the path with any inner blanks kept.
        while (field < 5 && i < line.size()) {
            while (i < line.size() && line[i] == ' ') ++i;
            std::size_t start = i;
            while (i < line.size() && line[i] != ' ') ++i;
            if (field == 1) perms = line.substr(start, i - start);
            ++field;
        }
        // Lines with fewer than five fields are dropped, as are lines whose permissions field
        // (such as "r-xp") has no 'x' at index 2.
        if (field < 5 || perms.size() < 3 || perms[2] != 'x') continue;
        while (i < line.size() && line[i] == ' ') ++i;
        std::string_view path = line.substr(i);
        if (path.empty() || path.front() != '/') continue;  // anonymous, [vdso], [heap], ...
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted) continue;
        if (!is_valid_utf8(path)) continue;  // a path that cannot be read as text is skipped
        if (seen.insert(std::string(path)).second) paths.push_back(utf8_to_utf16(path));
    }
    return paths;
}

// Reads the whole file into memory before parsing, so parsing works on one complete string.
std::vector<std::u16string> loaded_module_paths() {
    std::ifstream in("/proc/self/maps", std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return module_paths_from_maps(text.str());
}

std::u16string system_folder() { return u"/usr/lib"; }

}  // namespace sys
