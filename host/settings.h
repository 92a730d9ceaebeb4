// The host's per-user state: the folder it lives in, and the key/value files
// that hold the program settings and the extension configuration.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace plotara {

// The per-user state folder: $ZRV_HOME, else $XDG_DATA_HOME/zrv, else ~/.local/share/zrv.
std::filesystem::path default_home();

// Key/value store kept in a UTF-8 text file ("key=value" per line), written
// atomically on every change.
class KeyValueFile {
public:
    explicit KeyValueFile(std::filesystem::path file);
    std::optional<std::u16string> get(const std::u16string& key) const;
    void set(const std::u16string& key, const std::u16string& value);
    const std::filesystem::path& path() const { return file_; }

private:
    void save() const;
    std::filesystem::path file_;
    std::map<std::u16string, std::u16string> values_;
};

}  // namespace plotara
