// Which files the configuration analysis lists, how it groups them, and the
// checksums it computes once per process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "annalix/config_analysis.h"
#include "platform/sys/codepage.h"
#include "platform/ui/window.h"

using namespace Annalix;
namespace fs = std::filesystem;

namespace {

// A private temporary folder for one test, named with the process id and a random number so that
// concurrent runs do not share files.
class Folder {
public:
    Folder() {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("annalix-config-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(root_);
    }
    // Removes the folder and everything under it; the error_code overload keeps a failed removal
    // from throwing out of the destructor.
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Creates the parent folders first, so nested names such as "App/Essential Files/b.zempod"
    // work. Binary mode writes the bytes unchanged, which the checksum expectations rely on. The
    // stream is a temporary, so the file is closed before the path is returned.
    std::u16string write(const std::string& name, const std::string& content) {
        fs::create_directories((root_ / name).parent_path());
        std::ofstream(root_ / name, std::ios::binary) << content;
        return path(name);
    }
    std::u16string path(const std::string& name) const { return (root_ / name).u16string(); }
    // The application folder with a trailing slash, e.g. "<root>/App/", which the analysis is
    // given as its app folder.
    ZEM::String app() const { return ZEM::String(root_.u16string() + u"/App/"); }

private:
    fs::path root_;
};

// The paths of one list of the analysis in the order it keeps them; 0, 1 and 2 are the lists the
// tests below check.
std::vector<std::u16string> paths(const ConfigurationAnalysis& a, int list) {
    std::vector<std::u16string> r;
    for (const auto& e : a.list(list)) r.emplace_back(e.path.view());
    return r;
}

// List 0 takes modules under the app folder even when the folder is spelled in capitals, and list
// 1 takes those under "/SYS/lib" given as "/sys/lib". List 2 takes the rest. NTDLL.DLL,
// Kernel32.dll, .IME and .Dic files appear in no list, whatever their case.
TEST(ConfigurationAnalysis, ModulesAreSortedIntoTheThreeListsAndExclusionsIgnoreCase) {
    Folder f;
    std::u16string app(f.app().view());
    // Copies the app folder by a round trip through UTF-8 and then upper-cases it unit by unit.
    std::u16string upperApp = sys::utf8_to_utf16(sys::utf16_to_utf8(app));
    for (char16_t& c : upperApp) c = static_cast<char16_t>(std::toupper(c));
    ConfigurationAnalysis::Sources sources{{app + u"bin/plotara", u"/sys/lib/libc.so.6", upperApp + u"lib/libannalix.so",
                                            u"/opt/x/NTDLL.DLL", u"/sys/lib/Kernel32.dll", u"/opt/x/input.IME",
                                            u"/opt/x/words.Dic", u"/opt/x/libother.so"},
                                           u"/SYS/lib"};
    ConfigurationAnalysis a(f.app(), nullptr, sources);
    EXPECT_EQ(paths(a, 0), (std::vector<std::u16string>{app + u"bin/plotara", upperApp + u"lib/libannalix.so"}));
    EXPECT_EQ(paths(a, 1), std::vector<std::u16string>{u"/sys/lib/libc.so.6"});
    EXPECT_EQ(paths(a, 2), std::vector<std::u16string>{u"/opt/x/libother.so"});
}

TEST(ConfigurationAnalysis, EssentialFilesFollowTheModulesInPatternOrder) {
    Folder f;
    std::u16string zrv = f.write("App/ZRV.ini", "[ZRV]\n");
    std::u16string pod = f.write("App/Essential Files/b.zempod", "p");
    std::u16string res2 = f.write("App/Essential Files/z.zemXres", "r");
    std::u16string res1 = f.write("App/Essential Files/a.zem1res", "r");
    std::u16string ini = f.write("App/Essential Files/c.zemini", "i");
    f.write("App/Essential Files/d.zemlongres", "not matched");
    f.write("App/Essential Files/e.txt", "not matched");
    fs::create_directories(sys::utf16_to_utf8(f.path("App/Essential Files/folder.zempod")));
    std::u16string module(f.app().view());
    module += u"plotara";
    ConfigurationAnalysis a(f.app(), nullptr, {{module}, u"/usr/lib"});
    EXPECT_EQ(paths(a, 0), (std::vector<std::u16string>{module, res1, res2, pod, ini, zrv}));
}

// Each list has a heading, and its files are grouped under their folder in the order the folders
// first appear. "App/b/b2" joins the group first spelled "App/B". A file without a checksum shows
// as a tab and its name. The empty third list writes nothing.
TEST(ConfigurationAnalysis, TextGroupsEachListByFolderInOrderOfFirstAppearance) {
    Folder f;
    std::u16string a1 = f.write("App/a1", "abc"), b1 = f.write("App/B/b1", ""), a2 = f.write("App/a2", "abc");
    std::u16string b2 = f.write("App/b/b2", "x");
    std::u16string missing = f.path("App/missing.so");
    std::u16string sys1 = f.write("Sys/s1", "abc");
    ConfigurationAnalysis analysis(f.app(), nullptr, {{a1, b1, a2, b2, missing, sys1}, f.path("Sys")});
    analysis.ComputeChecksums();
    std::u16string appFolder(f.app().view());
    // Drops the trailing slash, because folder headings are written without one.
    appFolder.pop_back();
    std::u16string abc = u"900150983cd24fb0d6963f7d28e17f72", empty = u"d41d8cd98f00b204e9800998ecf8427e",
                   x = u"9dd4e461268c8034f5c8564e155c67a6";
    EXPECT_EQ(std::u16string(analysis.BuildText().view()),
              u"MD5 checksums\n\nPlotara:\n\n" + appFolder + u"\n" + abc + u"\ta1\n" + abc + u"\ta2\n\t" +
                  u"missing.so\n\n" + appFolder + u"/B\n" + empty + u"\tb1\n" + x + u"\tb2\n\n\nSystem modules:\n\n" +
                  f.path("Sys") + u"\n" + abc + u"\ts1\n\n\n");
    // With no app folder and no sources, only the heading and its blank line remain.
    ConfigurationAnalysis none(ZEM::String(), nullptr, {{}, u"/usr/lib"});
    EXPECT_EQ(std::u16string(none.BuildText().view()), u"MD5 checksums\n\n");
}

// Checksums are kept for the whole process. After both files change, a second analysis has nothing
// to hash (total 0, no dialog) and builds the same text. The file that could not be read stays
// without a checksum. The first total counts only the bytes of the readable file.
TEST(ConfigurationAnalysis, ChecksumsAreHashedOnceAndTheSecondAnalysisShowsNoProgress) {
    Folder f;
    std::u16string file = f.write("App/lib.so", "first content");
    ui::HWND owner = ui::CreateWindowExW(0, u"TestOwner", u"Owner", ui::WS_OVERLAPPEDWINDOW, nullptr, 0, nullptr);
    ConfigurationAnalysis::Sources sources{{file, f.path("App/unreadable.so")}, u"/usr/lib"};
    ZEM::String first;
    {
        ConfigurationAnalysis a(f.app(), owner, sources);
        EXPECT_EQ(a.total(), static_cast<std::int64_t>(std::string("first content").size()));
        ASSERT_NE(a.hasher().dialog(), nullptr);
        char16_t caption[128] = {};
        ui::GetWindowTextW(a.hasher().dialog()->window(), caption, 128);
        EXPECT_EQ(std::u16string(caption), u"Audit Log Analyzing Plotara Configuration");
        a.ComputeChecksums();
        first = a.BuildText();
    }
    f.write("App/lib.so", "changed content");
    f.write("App/unreadable.so", "now readable");
    ConfigurationAnalysis again(f.app(), owner, sources);
    EXPECT_EQ(again.total(), 0);
    EXPECT_EQ(again.hasher().dialog(), nullptr);
    again.ComputeChecksums();
    EXPECT_EQ(again.BuildText(), first);
    EXPECT_NE(first.view().find(u"\n\tunreadable.so\n"), std::u16string::npos);
    ui::DestroyWindow(owner);
}

// A file that is absent or is a folder makes HashFile return false and leaves the text as it was.
TEST(FileHasher, UnreadableFilesLeaveTheTextUntouched) {
    Folder f;
    FileHasher hasher(nullptr);
    ZEM::String sum(u"kept");
    EXPECT_FALSE(hasher.HashFile(ZEM::String(f.path("absent")), sum, -1));
    fs::create_directories(sys::utf16_to_utf8(f.path("dir")));
    EXPECT_FALSE(hasher.HashFile(ZEM::String(f.path("dir")), sum, -1));
    EXPECT_EQ(sum, ZEM::String(u"kept"));
    // More than two progress steps; more than one read of the file, ending inside a step.
    EXPECT_TRUE(hasher.HashFile(ZEM::String(f.write("big", std::string(40000, 'q'))), sum, 0));
    EXPECT_EQ(sum, ZEM::String(u"93c8d38ea3e64d249457cbd2a4070cac"));
    // (1 << 20) + 16385 = 1064961 bytes of 'q'.
    EXPECT_TRUE(hasher.HashFile(ZEM::String(f.write("bigger", std::string((1 << 20) + 16385, 'q'))), sum, -1));
    EXPECT_EQ(sum, ZEM::String(u"9e1b7b08d62eec35076e4008009c026b"));
}

}  // namespace
