// Saving and opening documents through the host's file classes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;
using e2e::Plotara;

namespace {


// No signer double is loaded here. A recovered document is non-ZRV, so saving it to .zemcht needs
// no signature and raises no message box.
TEST(Storage, PlainDocumentSavesAndOpensAgain) {
    Plotara p;
    p.with_extension("libzrv_client.so").with_test_double("libannalix_double.so");
    fs::path file = p.app_dir() / "first.zemcht";
    // A non-ZRV document: its plain save asks nothing.
    auto r = p.run_script("new recovered\nsave " + file.string() + "\nclose\nopen " + file.string() + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Saved " + file.string() + "."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Opened " + file.string() + "."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Document: first.zemcht"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[message box]"), std::string::npos) << r.out;
    // A compound file that a tool nobody here wrote can read.
    std::string listing = e2e::output_of("/usr/bin/python3 -c \"import olefile,sys; print(olefile.OleFileIO(sys.argv[1]).listdir())\" '" +
                              file.string() + "' 2>&1");
    EXPECT_NE(listing.find("PlotaraDocument"), std::string::npos) << listing;
}

// Without the signer double, nothing prepares a signature, so the signed save must fail. Neither
// the target nor its ".saving" companion may be left on disk.
TEST(Storage, SignedSaveWithoutASignatureFailsAndLeavesNoFile) {
    Plotara p;
    p.with_extension("libzrv_client.so").with_test_double("libannalix_double.so");
    fs::path file = p.app_dir() / "signed.sigcht";
    auto r = p.with_args({"--keep-going"}).run_script("new\nsave " + file.string() + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.out.find("[message box] Plotara\n  Serious ZRV error, unable to sign the document because no signature "
                         "has been prepared."),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".saving"));
}

TEST(Storage, DamagedOrForeignFilesAreRefusedWithAMessage) {
    Plotara p;
    p.with_extension("libzrv_client.so").with_test_double("libannalix_double.so");
    // Two files exist but hold garbage: 2000 'x' bytes as a container and plain text as a compound
    // file. none.txt is never created; its extension alone is refused.
    std::ofstream(p.app_dir() / "junk.sigcht") << std::string(2000, 'x');
    std::ofstream(p.app_dir() / "junk.zemcht") << "not a compound file";
    auto r = p.with_args({"--keep-going"})
                 .run_script("open " + (p.app_dir() / "junk.sigcht").string() + "\nopen " +
                             (p.app_dir() / "junk.zemcht").string() + "\nopen " +
                             (p.app_dir() / "none.txt").string() + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 1) << r.err;
    for (const char* failed : {"line 1: ", "line 2: ", "line 3: "})
        EXPECT_NE(r.err.find(std::string(failed) + "the file was not opened"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("junk.sigcht\" could not be opened.\n  Not a valid ZRV file."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("junk.zemcht\" is not a Plotara document."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Plotara cannot open files of type \"txt\"."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No document."), std::string::npos);
    // A file that is not there is said in this system's words.
    r = p.run_script("open " + (p.app_dir() / "gone.zemcht").string() + "\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("gone.zemcht\" could not be opened: No such file or directory."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("The system cannot"), std::string::npos) << r.out;
}


// The first session of a log that plotara printed: its name and time.
std::string first_session(const std::string& out) {
    // first_session returns the text from "<session name=" up to the next '>', without the '>', or
    // an empty string if no session is printed. If no '>' follows, find yields npos and substr
    // takes the rest of the text.
    auto at = out.find("<session name=");
    if (at == std::string::npos) return {};
    return out.substr(at, out.find('>', at) - at);
}

// Every kind of file the suite writes opens again: the document's status
// and the audit log it carried come back.
TEST(Storage, EveryKindOfFileTheSuiteWritesOpensAgain) {
    // Rows cover the four extensions, each made as a ZRV document ("new") and as a non-ZRV one
    // ("new recovered"). Settings files always reopen as a ZRV Document, because opening one makes
    // a new document.
    struct Case {
        const char* file;
        const char* made;      // how the document is made
        const char* open;      // how it is opened again
        const char* reopened;  // the ZRV status it has then (a settings file makes a new document)
    } cases[] = {
        {"zrv.zemcht", "new\nanswer yes", "", "Non-ZRV Document"},
        {"plain.zemcht", "new recovered", "", "Non-ZRV Document"},
        {"zrv.zemset", "new", " settings", "ZRV Document"},
        {"plain.zemset", "new recovered", " settings", "ZRV Document"},
        {"zrv.sigcht", "new", "", "ZRV Document"},
        {"plain.sigcht", "new recovered", "", "Non-ZRV Document"},
        {"zrv.sigset", "new", " settings", "ZRV Document"},
        {"plain.sigset", "new recovered", " settings", "ZRV Document"},
    };
    for (const Case& c : cases) {
        Plotara p;
        p.with_extension("libzrv_client.so").with_extension("libannalix.so").with_test_double("libsigner_double.so");
        std::string file = (p.root() / c.file).string();
        // settings is true only for the .zemset and .sigset rows, which are opened with "
        // settings" and logged with "log settings".
        bool settings = std::string(c.open).find("settings") != std::string::npos;
        std::string logVerb = settings ? "log settings\n" : "log\n";
        // A settings file leaves the recorded data unsaved: closing discards it.
        std::string closing = settings ? "answer no\nclose\n" : "close\n";
        // The log is printed before the save and again after the reopen. The first printed session
        // is compared with the first session printed after "Opened", so the audit log must survive
        // the save.
        auto r = p.run_script(std::string(c.made) + "\nsample 1 10\nrename 1 Pressure\n" + logVerb + "save " + file +
                              "\n" + closing + "open " + file + c.open + "\nstatus\n" + logVerb);
        ASSERT_EQ(r.exitCode, 0) << c.file << "\n" << r.err;
        EXPECT_NE(r.out.find("Saved " + file + "."), std::string::npos) << c.file << "\n" << r.out;
        EXPECT_EQ(r.out.find("could not be read"), std::string::npos) << c.file << "\n" << r.out;
        EXPECT_EQ(e2e::status_line(r.out).rfind(c.reopened, 0), 0u) << c.file << "\n" << r.out;
        std::string before = first_session(r.out);
        ASSERT_FALSE(before.empty()) << c.file << "\n" << r.out;
        auto second = r.out.find("Opened " + file);
        ASSERT_NE(second, std::string::npos) << c.file << "\n" << r.out;
        // Searching only after "Opened" skips the log printed before the save. The reopened
        // document must show the same first session, name and time included.
        EXPECT_EQ(first_session(r.out.substr(second)), before) << c.file << "\n" << r.out;
    }
}

}  // namespace
