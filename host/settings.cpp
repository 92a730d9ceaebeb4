/*
 * Reads a file of key=value lines into an ordered map of UTF-16 strings when constructed, answers
 * lookups from that map, and rewrites the whole file after each set. The save writes a sibling
 * ".tmp" file first and then renames it over the real one.
 */
#include "host/settings.h"

#include <fstream>

#include "platform/sys/codepage.h"
#include "platform/sys/folders.h"

namespace plotara {

namespace fs = std::filesystem;
using sys::utf16_to_utf8;
using sys::utf8_to_utf16;

fs::path default_home() { return sys::user_data_folder(); }

KeyValueFile::KeyValueFile(fs::path file) : file_(std::move(file)) {
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
        // Drops a trailing CR so files with CRLF line endings give the same values.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto eq = line.find('=');
        // The key ends at the first '=', so "a=b=c" gives key "a" and value "b=c"; a repeated key
        // keeps its last value.
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        values_[utf8_to_utf16(line.substr(0, eq))] = utf8_to_utf16(line.substr(eq + 1));
    }
}

std::optional<std::u16string> KeyValueFile::get(const std::u16string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void KeyValueFile::set(const std::u16string& key, const std::u16string& value) {
    values_[key] = value;
    save();
}

void KeyValueFile::save() const {
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    fs::path tmp = file_;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& [k, v] : values_) out << utf16_to_utf8(k) << '=' << utf16_to_utf8(v) << '\n';
        if (!out) return;  // the previous file stays as it was
    }
    // A failed rename is put into ec and not reported.
    fs::rename(tmp, file_, ec);
}

}  // namespace plotara
