/*
 * Builds the text of the "MD5 checksums" report. A ConfigurationAnalysis sorts the process's
 * loaded modules into three lists by folder prefix, after dropping names and extensions on the
 * exclusion lists, and adds the application's essential files found by wildcard. It also sums the
 * sizes of the files not yet in the process-wide checksum cache. ComputeChecksums then fills each
 * entry, from that cache or through one FileHasher whose progress dialog measures against that
 * byte total. BuildText groups each list by folder, so it shows checksums only after
 * ComputeChecksums has run; environment_information does all three steps for the host's install
 * folder.
 */
#include "annalix/config_analysis.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "annalix/resource.h"
#include "framework/hxf.h"
#include "platform/crypto/md5.h"
#include "platform/sys/codepage.h"
#include "platform/sys/file.h"
#include "platform/sys/process_modules.h"

namespace Annalix {
namespace {

constexpr std::size_t kChunk = 16384;       // hashed between two steps of the progress bar
constexpr std::size_t kRead = 64 * kChunk;  // one read of the file: far fewer system calls

// The module file names the log leaves out, compared without regard to case.
const char16_t* const kExcludedNames[] = {
    u"ntdll.dll",  u"kernel32.dll", u"user32.dll", u"gdi32.dll",   u"advapi32.dll", u"rpcrt4.dll", u"winmm.dll",
    u"comctl32.dll", u"ole32.dll",  u"shell32.dll", u"shlwapi.dll", u"msvcrt.dll",  u"uxtheme.dll", u"msh_zwf.dll",
    u"psapi.dll",  u"comdlg32.dll", u"ws2help.dll", u"mslbui.dll",  u"imjp81k.dll"};
// Matched against what follows the last dot of the whole path, lower-cased, so "Foo.IME" is
// excluded.
const char16_t* const kExcludedExtensions[] = {u"ime", u"dic"};

// Searched in the application folder, in this order.
const char* const kEssentialPatterns[] = {"Essential Files/*.zem?res", "Essential Files/*.zempod",
                                          "Essential Files/*.zemini", "ZRV.ini"};

// Only '/' counts as a separator: "a/b/c.dll" gives "c.dll", and a path with no '/' is returned
// whole.
std::u16string_view file_name(std::u16string_view path) {
    auto slash = path.rfind(u'/');
    return slash == path.npos ? path : path.substr(slash + 1);
}
// "a/b/c.dll" gives "a/b" with no trailing slash; a path without '/' gives an empty view.
std::u16string_view folder_of(std::u16string_view path) {
    auto slash = path.rfind(u'/');
    return slash == path.npos ? std::u16string_view() : path.substr(0, slash);
}

// A missing path, a failed stat or anything that is not a regular file counts as 0 bytes, so it
// adds nothing to an analysis total.
std::int64_t file_size(const std::u16string& path) {
    struct stat st {};
    if (::stat(sys::utf16_to_utf8(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return st.st_size;
}

ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

}  // namespace

// A function-local static, created on the first call and shared by every analysis in the process.
// Keys are exact paths, so the same file spelled in another case is hashed again.
std::map<std::u16string, std::u16string>& checksum_cache() {
    static std::map<std::u16string, std::u16string> cache;
    return cache;
}

// ---- FileHasher ----

FileHasher::FileHasher(ui::HWND owner) {
    // Without an owner there is no dialog, and HashFile then neither counts hashed_ nor reports
    // progress.
    if (!owner) return;
    dialog_ = std::make_unique<ProgressDialog>(owner, false);
    // Static, so the caption is loaded from the resources once per process and reused by every
    // later hasher.
    static const ZEM::String caption = text(ids::kAnalyzingConfiguration);
    dialog_->SetCaption(caption);
}

FileHasher::~FileHasher() = default;

bool FileHasher::HashFile(const ZEM::String& path, ZEM::String& checksum, std::int64_t size) {
    std::string narrow = sys::utf16_to_utf8(path.view());
    // A negative size means "measure the file itself"; a file that cannot be measured gives 0, and
    // progress then shows 100 %.
    if (size < 0) size = file_size(std::u16string(path.view()));
    std::FILE* f = std::fopen(narrow.c_str(), "rb");
    if (!f) return false;
    struct stat st {};
    // A folder opens for reading too, but has no content to hash.
    if (::fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return false;
    }
    wincrypt::Md5 md5;
    std::vector<unsigned char> buffer(kRead);
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
        // Each large read is fed to MD5 in kChunk pieces so that the bar moves every 16384 bytes
        // rather than once per read.
        for (std::size_t at = 0; at < got; at += kChunk) {
            const std::size_t n = std::min(kChunk, got - at);
            md5.update(buffer.data() + at, n);
            if (!dialog_) continue;
            // hashed_ keeps growing across every HashFile call on this object, so with size set to
            // an analysis total the bar covers all files. For files of 1000 and 3000 bytes and
            // size 4000, the first ends at 25 % and the second at 100 %.
            hashed_ += static_cast<std::int64_t>(n);
            // A file that grew since it was measured must not push the bar past its end.
            double percent = size > 0 ? std::min(100.0, static_cast<double>(hashed_) / static_cast<double>(size) * 100)
                                      : 100.0;
            dialog_->SetProgress(percent);
        }
        // A short read means end of file or an error. A file whose length is an exact multiple of
        // kRead takes one more read, which returns 0.
        if (got < buffer.size()) break;
    }
    // Tells a read error apart from end of file; on an error `checksum` is left as it was.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) return false;
    unsigned char digest[wincrypt::Md5::kSize];
    md5.finish(digest);
    static const char16_t kHex[] = u"0123456789abcdef";
    std::u16string hex;
    // Each digest byte becomes two digits, high nibble first: 0x3a gives "3a", so 16 bytes give 32
    // digits.
    for (std::size_t i = 0; i < wincrypt::Md5::kSize; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    checksum = ZEM::String(hex);
    return true;
}

// ---- ConfigurationAnalysis ----

ConfigurationAnalysis::Sources ConfigurationAnalysis::process_sources() {
    return {sys::loaded_module_paths(), sys::system_folder()};
}

ConfigurationAnalysis::ConfigurationAnalysis(const ZEM::String& applicationFolder, ui::HWND owner)
    : ConfigurationAnalysis(applicationFolder, owner, process_sources()) {}

bool ConfigurationAnalysis::excluded(std::u16string_view path) {
    std::u16string name = sys::lower_case(file_name(path));
    for (const char16_t* n : kExcludedNames)
        if (name == n) return true;
    auto dot = path.rfind(u'.');
    if (dot == path.npos) return false;
    std::u16string extension = sys::lower_case(path.substr(dot + 1));
    for (const char16_t* e : kExcludedExtensions)
        if (extension == e) return true;
    return false;
}

ConfigurationAnalysis::ConfigurationAnalysis(const ZEM::String& applicationFolder, ui::HWND owner,
                                             const Sources& sources)
    : applicationFolder_(applicationFolder), systemFolder_(sources.systemFolder) {
    // Both folders and every module path are lower-cased, so the prefix tests ignore case. The
    // application folder is tested first, so a module under both folders goes to list 0. An empty
    // system folder is a prefix of every path, and then every module outside the application
    // folder lands in list 1.
    std::u16string app = sys::lower_case(applicationFolder_.view());
    std::u16string system = sys::lower_case(systemFolder_.view());
    for (const std::u16string& path : sources.modules) {
        if (path.empty() || excluded(path)) continue;
        std::u16string lower = sys::lower_case(path);
        // Without a host folder nothing is the host's own.
        if (!app.empty() && lower.starts_with(app))
            add(path, 0);
        else if (lower.starts_with(system))
            add(path, 1);
        else
            add(path, 2);
    }
    // The essential files follow the modules in list 0.
    collect_essential_files();
    // total_ counts only uncached bytes, so a run whose files are all cached, or all measured as
    // 0, gets a hasher without a dialog.
    hasher_ = std::make_unique<FileHasher>(total_ >= 1 ? owner : nullptr);
}

void ConfigurationAnalysis::add(const std::u16string& path, int list) {
    // A cached path will not be hashed, so it adds no bytes. A path added twice counts its size
    // twice if it is not cached yet.
    if (!checksum_cache().count(path)) total_ += file_size(path);
    lists_[list].push_back({ZEM::String(path), ZEM::String()});
}

void ConfigurationAnalysis::collect_essential_files() {
    // Without a host folder a search would look in whatever the current folder is.
    if (applicationFolder_.empty()) return;
    std::string app = sys::utf16_to_utf8(applicationFolder_.view());
    for (const char* pattern : kEssentialPatterns) {
        // Joined with no separator: "/opt/app/" and "ZRV.ini" give "/opt/app/ZRV.ini". The folder
        // part runs up to and including the last '/', and the wildcard is the rest.
        std::string search = app + pattern;
        std::string folder = search.substr(0, search.rfind('/') + 1);
        std::string wildcard = search.substr(folder.size());
        std::vector<std::string> found;
        std::error_code ec;
        // The error_code overload makes a missing or unreadable folder yield no entries instead of
        // throwing.
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            std::string name = e.path().filename().string();
            std::error_code ignored;
            // FNM_CASEFOLD matches names in any case; FNM_PERIOD keeps '*' and '?' from matching a
            // leading dot.
            if (e.is_regular_file(ignored) && fnmatch(wildcard.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0)
                found.push_back(name);
        }
        // The folder's own order is arbitrary here; names give a stable one.
        std::sort(found.begin(), found.end());
        for (const std::string& name : found) add(sys::utf8_to_utf16(folder + name), 0);
    }
}

// Cached paths take their stored text. Every other entry is hashed against the analysis total so
// the one dialog spans all files, and its result is cached even when HashFile failed and `sum`
// stayed empty, so that path is not tried again in this process.
void ConfigurationAnalysis::ComputeChecksums() {
    auto& cache = checksum_cache();
    for (auto& list : lists_)
        for (Entry& e : list) {
            std::u16string key(e.path.view());
            if (auto it = cache.find(key); it != cache.end()) {
                e.checksum = ZEM::String(it->second);
                continue;
            }
            ZEM::String sum;
            hasher_->HashFile(e.path, sum, total_);
            e.checksum = sum;
            cache.emplace(std::move(key), std::u16string(sum.view()));
        }
}

ZEM::String ConfigurationAnalysis::BuildText() const {
    // One heading per list, indexed like lists_: 0, 1, 2.
    static const char16_t* const kHeadings[] = {u"Plotara:\n", u"System modules:\n", u"Miscellaneous  modules:\n"};
    std::u16string t = u"MD5 checksums\n\n";
    for (int i = 0; i < 3; ++i) {
        const auto& list = lists_[i];
        if (list.empty()) continue;
        t += kHeadings[i];
        // Entries are grouped case-insensitively by folder, printed in the case of each folder's
        // first entry. With "A/x", "b/y" and "a/z", the output shows "A" with x and z, then "b"
        // with y.
        std::vector<std::u16string> folders;  // lower case, in order of first entry
        for (const Entry& e : list) {
            std::u16string folder = sys::lower_case(folder_of(e.path.view()));
            if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
            folders.push_back(folder);
            t += u"\n";
            t += folder_of(e.path.view());
            t += u"\n";
            for (const Entry& f : list) {
                if (sys::lower_case(folder_of(f.path.view())) != folder) continue;
                t += f.checksum.view();
                t += u"\t";
                t += file_name(f.path.view());
                t += u"\n";
            }
        }
        // Blank lines separate lists; none follow list 2, and an empty list adds none.
        if (i < 2) t += u"\n\n";
    }
    return ZEM::String(t);
}

// With no application object, or when the install-folder call fails, the folder stays empty: no
// module counts as the host's own and no essential files are searched.
ZEM::String environment_information(ui::HWND owner) {
    ZEM::String folder;
    if (IHXFApplication* app = Hxf::application()) {
        com::Bstr f;
        if (SUCCEEDED(app->GetInstallFolder(f.put()))) folder = ZEM::String(f.view());
    }
    ConfigurationAnalysis analysis(folder, owner);
    analysis.ComputeChecksums();
    return analysis.BuildText();
}

}  // namespace Annalix
