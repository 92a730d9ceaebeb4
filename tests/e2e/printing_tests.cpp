// Printing through the real host with the real ZRV client: every page of a
// printed PDF carries the document's compliance footer, as poppler's
// pdftotext reads it back; pdfinfo tells the pages' size; page-image writes
// a page as PNG.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Plotara;
using e2e::quote;

// A name a person may type: markup in it must print as typed.
const std::string kSigner = "Ann <b>Lee</b> & Co";

Plotara setup() {
    Plotara p;
    p.with_extension("libzrv_client.so").with_extension("libannalix.so").with_test_double("libsigner_double.so");
    p.with_env("ZRV_TEST_SIGNER_NAME", kSigner);
    return p;
}

std::string page_text(const fs::path& pdf, int page) {
    return e2e::output_of("pdftotext -layout -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                          quote(pdf.string()) + " -");
}

TEST(Printing, EveryPageCarriesTheComplianceFooter) {
    struct Case {
        std::string edit;  // script lines after the signed save
        std::string modification, signature;
    } cases[] = {
        {"", "Unmodified", "Signed by " + kSigner + ", Approval, on "},
        {"rename 1 Flow\n", "Modified", "Previously signed by " + kSigner + ", Approval, on "},
    };
    for (const Case& c : cases) {
        Plotara p = setup();
        const fs::path signed_ = p.root() / "signed.sigcht", pdf = p.root() / "out.pdf", png = p.root() / "page1.png";
        // 2,500 samples a channel: three pages of 1,000.
        auto r = p.run_script("new\nsample 1 2500\nsave " + signed_.string() + "\n" + c.edit + "print " + pdf.string() +
                              "\npage-image " + pdf.string() + " 1 " + png.string() + "\n");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Printed 3 pages to " + pdf.string() + ".\n"), std::string::npos) << r.out;

        const std::string info = e2e::output_of("pdfinfo " + quote(pdf.string()));
        EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +3\n"))) << info;
        EXPECT_NE(info.find("Page size:       612 x 792 pts"), std::string::npos) << info;
        for (int page = 1; page <= 3; ++page) {
            const std::string text = page_text(pdf, page);
            for (const std::string& expected : {std::string("ZRV Document"), c.modification, c.signature,
                                                "Page " + std::to_string(page) + " of 3", std::string("signed.sigcht")})
                EXPECT_NE(text.find(expected), std::string::npos) << "page " << page << ": " << expected << "\n"
                                                                  << text;
        }
        EXPECT_NE(page_text(pdf, 1).find("Samples 1 to 1000 of 2500"), std::string::npos);

        // 100 dots per inch: 850 x 1100 pixels, as the PNG's header says.
        std::ifstream in(png, std::ios::binary);
        unsigned char h[24] = {};
        in.read(reinterpret_cast<char*>(h), sizeof h);
        ASSERT_TRUE(in) << png;
        auto be = [&](int at) { return h[at] << 24 | h[at + 1] << 16 | h[at + 2] << 8 | h[at + 3]; };
        EXPECT_EQ(be(16), 850);
        EXPECT_EQ(be(20), 1100);
    }
}

// In its HTML form the footer escapes the signer's markup; the browser
// engine then shows it as typed.
TEST(Printing, TheHtmlFooterEscapesWhatAPersonTyped) {
    Plotara p = setup();
    auto r = p.run_script("new\nsave " + (p.root() / "signed.sigcht").string() + "\nfooter html\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Signed by Ann &lt;b&gt;Lee&lt;/b&gt; &amp; Co, Approval, on "), std::string::npos) << r.out;
}

TEST(Printing, WhatCannotBePrintedSaysWhy) {
    Plotara p = setup();
    const std::string missing = (p.root() / "missing.pdf").string();
    const std::string folderless = (p.root() / "no-folder" / "out.pdf").string();
    // A script's line fails with 1, a usage error included.
    struct Case {
        std::string script;
        std::string error;
    } cases[] = {
        {"print " + folderless + "\n", "there is no document to print"},
        {"new\nprint\n", "print needs a file name (a PDF to write)"},
        {"new\nprint " + folderless + "\n", "cannot write " + folderless},
        {"page-image " + missing + " 1 " + missing + ".png\n", "cannot read " + missing},
        {"page-image " + missing + " 0 x.png\n", "the page number must be a whole number from 1"},
        {"page-image " + missing + "\n", "page-image needs a PDF, a page number and a PNG file name"},
    };
    for (const Case& c : cases) {
        auto r = p.run_script(c.script);
        EXPECT_EQ(r.exitCode, 1) << c.script << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.script << r.err;
    }
    EXPECT_FALSE(fs::exists(p.root() / "no-folder"));
    // On the command line a usage error is told apart.
    EXPECT_EQ(p.run_command({"page-image", missing}).exitCode, 2);
}

// Without a display the audit log's preview cannot open its window: the line
// fails as a print does, and no page is written.
TEST(Printing, APreviewThatCouldNotBeShownFails) {
    Plotara p = setup();
    p.with_env("DISPLAY", "").with_env("WAYLAND_DISPLAY", "");
    const fs::path prefix = p.root() / "preview";
    auto r = p.run_script("new\nmenu Audit Log\npreview " + prefix.string() + "\n");
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("line 3: the print preview was not shown"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("The print preview was closed."), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(prefix.string() + "-1.png"));
}

}  // namespace
