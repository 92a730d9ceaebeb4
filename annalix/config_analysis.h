// Which program files the host process runs with, and their MD5 checksums:
// the text of the "Environment Information" event, and the hasher that also
// gives an opened document's checksum.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "annalix/progress_dialog.h"
#include "framework/zem_string.h"
#include "platform/ui/window.h"

namespace Annalix {

// MD5 checksums of whole files, with a progress dialog when given an owner.
class FileHasher {
public:
    explicit FileHasher(ui::HWND owner);
    ~FileHasher();
    FileHasher(const FileHasher&) = delete;
    FileHasher& operator=(const FileHasher&) = delete;

    // The checksum as 32 lowercase hexadecimal digits. `size` is the 100 %
    // mark of the progress (negative: the file's own size). False, with
    // `checksum` untouched, when the file cannot be read.
    bool HashFile(const ZEM::String& path, ZEM::String& checksum, std::int64_t size);
    ProgressDialog* dialog() const { return dialog_.get(); }

private:
    std::unique_ptr<ProgressDialog> dialog_;
    std::int64_t hashed_ = 0;
};

// Path to checksum, for the life of the extension in the process; a path is
// hashed once and its text (empty for an unreadable file) kept as it was.
std::map<std::u16string, std::u16string>& checksum_cache();

class ConfigurationAnalysis {
public:
    struct Entry {
        ZEM::String path;
        ZEM::String checksum;
    };
    // What the analysis looks at: the modules in the order found, and the
    // system's folder.
    struct Sources {
        std::vector<std::u16string> modules;
        std::u16string systemFolder;
    };
    // The running process's modules and the system's library folder.
    static Sources process_sources();

    // Collects the lists and their total; a progress dialog is shown while
    // the object lives when `owner` is given and some bytes need hashing.
    ConfigurationAnalysis(const ZEM::String& applicationFolder, ui::HWND owner);
    ConfigurationAnalysis(const ZEM::String& applicationFolder, ui::HWND owner, const Sources& sources);

    void ComputeChecksums();
    ZEM::String BuildText() const;

    // 0 application files, 1 system modules, 2 miscellaneous modules.
    const std::vector<Entry>& list(int which) const { return lists_[which]; }
    std::int64_t total() const { return total_; }
    const FileHasher& hasher() const { return *hasher_; }

    // Module file names (any case) that are never listed.
    static bool excluded(std::u16string_view path);

private:
    void add(const std::u16string& path, int list);
    void collect_essential_files();

    ZEM::String applicationFolder_;
    ZEM::String systemFolder_;
    std::vector<Entry> lists_[3];
    std::int64_t total_ = 0;
    std::unique_ptr<FileHasher> hasher_;
};

// The "Environment Information" event text for the host's folder.
ZEM::String environment_information(ui::HWND owner);

}  // namespace Annalix
