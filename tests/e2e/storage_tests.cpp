// Saving and opening documents through the host's file classes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;
using e2e::Plotara;

namespace {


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

TEST(Storage, SignedSaveWithoutASignatureFailsAndLeavesNoFile) {
    Plotara p;
    p.with_extension("libzrv_client.so").with_test_double("libannalix_double.so");
    fs::path file = p.app_dir() / "signed.sigcht";
    auto r = p.run_script("new\nsave " + file.string() + "\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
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
    std::ofstream(p.app_dir() / "junk.sigcht") << std::string(2000, 'x');
    std::ofstream(p.app_dir() / "junk.zemcht") << "not a compound file";
    auto r = p.run_script("open " + (p.app_dir() / "junk.sigcht").string() + "\nopen " +
                          (p.app_dir() / "junk.zemcht").string() + "\nopen " + (p.app_dir() / "none.txt").string() +
                          "\nstatus\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("junk.sigcht\" could not be opened.\n  Not a valid ZRV file."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("junk.zemcht\" is not a Plotara document."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Plotara cannot open files of type \"txt\"."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No document."), std::string::npos);
}

}  // namespace
