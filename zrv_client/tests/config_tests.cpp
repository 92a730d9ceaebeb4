/*
 * Tests reading the client configuration from a folder. Each case writes ZRV.ini into a
 * per-process temporary folder, reads it with Configuration::read and checks the four flags. A
 * second test reads a folder with no file and compares the whole report text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include <fstream>

#include "platform/sys/codepage.h"
#include "zrv_client/config.h"

namespace fs = std::filesystem;

namespace {

class Folder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps test processes running at the same time apart.
        // TearDown removes the folder and everything in it.
        dir_ = fs::temp_directory_path() / ("zrv-config-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // read is given the folder with a trailing separator.
    std::u16string folder() const { return dir_.u16string() + u"/"; }
    // Binary mode writes the \r\n endings and the BOM bytes exactly as given.
    void write(const std::string& text) { std::ofstream(dir_ / "ZRV.ini", std::ios::binary) << text; }
    fs::path dir_;
};

TEST_F(Folder, ValuesFollowProfileIntegerRules) {
    // Defaults are force false, ZRV and signature saves true, and sequenced saves false. Traced
    // cases: section and key names match in any case, and spaces and a "; comment" are ignored.
    // "abc" reads as 0, "-3" as false and "7x" as 7, so true. A key in another section is ignored,
    // and a leading BOM is skipped.
    struct Case {
        std::string ini;
        bool force, zrv, sig, seq;
    } cases[] = {
        {"", false, true, true, false},
        {"[SigningOptions]\nForceSignBeforeSample=2\n", true, true, true, false},
        {"[signingoptions]\r\n  forcesignbeforesample = 1 ; comment\r\n", true, true, true, false},
        {"[SavingOptions]\nSequencedSaves=0\nSequencedZRVSaves=0\nSequencedSigSaves=abc\n", false, false, false, false},
        {"[SavingOptions]\nSequencedSaves=-3\n", false, true, true, false},
        {"[Other]\nSequencedSaves=1\n[SavingOptions]\nSequencedSaves=7x\n", false, true, true, true},
        {"\xEF\xBB\xBF[SavingOptions]\nSequencedSaves=1\n", false, true, true, true},
    };
    for (const Case& c : cases) {
        write(c.ini);
        auto cfg = ZRV::Configuration::read(folder());
        // An empty file still counts as present.
        EXPECT_TRUE(cfg.filePresent);
        EXPECT_EQ(cfg.forceSignBeforeSample, c.force) << c.ini;
        EXPECT_EQ(cfg.sequencedZRVSaves, c.zrv) << c.ini;
        EXPECT_EQ(cfg.sequencedSigSaves, c.sig) << c.ini;
        EXPECT_EQ(cfg.sequencedSaves, c.seq) << c.ini;
    }
}

TEST_F(Folder, ReportWithoutAFile) {
    auto cfg = ZRV::Configuration::read(folder());
    EXPECT_FALSE(cfg.filePresent);
    // The report gives the versions, then each setting with its default marked, then the path
    // where the file was expected.
    std::string expect =
        "ZRV Client version: 9.0\nPlotara version required: 9.0\n\n"
        "Configuration file not present, defaults will be used:\n"
        " ForceSignBeforeSample \tfalse (default)\n"
        " SequencedZRVSaves \ttrue (default)\n"
        " SequencedSigSaves \ttrue (default)\n"
        " SequencedSaves \tfalse (default)\n\n"
        "Expected ZRV.ini configuration file path: " +
        (dir_ / "ZRV.ini").string() + "\n";
    EXPECT_EQ(cfg.report().utf8(), expect);
}

}  // namespace
