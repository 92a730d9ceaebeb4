// Printing the audit log in the real host with the real extensions: the
// log of a signed document printed to a PDF carries the ZRV footer on every
// page, and its print preview writes the same pages as images.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/e2e/harness.h"

namespace fs = std::filesystem;
using e2e::Plotara;

namespace {

Plotara setup() {
    Plotara p;
    p.with_extension("libzrv_client.so").with_extension("libannalix.so").with_test_double("libsigner_double.so");
    // LeakSanitizer's stop-the-world crashes among the engine's threads at the
    // host's exit; the engine's printing is checked for leaks in-process by
    // print_web_tests.
    p.with_env("ASAN_OPTIONS", "detect_leaks=0");
    return p;
}

// A signed document whose audit log is long enough for several pages, and its view.
std::string signed_log_script(const fs::path& file) {
    std::string script = "new\nsample 1 10\n";
    for (int i = 1; i <= 40; ++i)
        script += "do Step " + std::to_string(i) + " | detail of step " + std::to_string(i) + "\n";
    return script + "save " + file.string() + "\nmenu Audit Log\n";
}

std::vector<std::string> pages_of(const fs::path& pdf) {
    std::string all = e2e::output_of("pdftotext -layout " + e2e::quote(pdf.string()) + " - 2>&1");
    std::vector<std::string> pages;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find('\f', at);
        std::string page = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (page.find_first_not_of(" \n") != std::string::npos) pages.push_back(page);
        at = end == std::string::npos ? all.size() : end + 1;
    }
    return pages;
}

TEST(Printing, TheLogOfASignedDocumentHasTheZrvFooterOnEveryPage) {
    Plotara p = setup();
    const fs::path pdf = p.root() / "log.pdf";
    auto r = p.run_script(signed_log_script(p.root() / "signed.sigcht") + "print " + pdf.string() + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("[message box]"), std::string::npos) << r.out;
    std::string info = e2e::output_of("pdfinfo " + e2e::quote(pdf.string()) + " 2>&1");
    EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
    std::vector<std::string> pages = pages_of(pdf);
    ASSERT_GE(pages.size(), 2u) << info;
    for (std::size_t n = 0; n < pages.size(); ++n) {
        for (const char* text : {"ZRV Document", "Unmodified", "Signed by Test Signer"})
            EXPECT_NE(pages[n].find(text), std::string::npos) << text << " on page " << n + 1 << ":\n" << pages[n];
        // The standard header: the log's title and where the page stands.
        const std::string number = "Page " + std::to_string(n + 1) + " of " + std::to_string(pages.size());
        EXPECT_NE(pages[n].find(number), std::string::npos) << number << ":\n" << pages[n];
        EXPECT_NE(pages[n].find("Audit Log"), std::string::npos) << "page " << n + 1 << ":\n" << pages[n];
    }
    std::string all;
    for (const std::string& page : pages) all += page;
    EXPECT_NE(all.find("Step 40"), std::string::npos);
    // The log's styles hold: a heading and its time stand apart.
    std::smatch glued;
    EXPECT_FALSE(std::regex_search(all, glued, std::regex(R"([A-Za-z)]\d{1,2}/\d{1,2}/\d\d|\d{3,}/\d{1,2}/\d\d)")))
        << glued.str(0);
}

TEST(Printing, ThePreviewWritesItsPagesAsImages) {
    Plotara p = setup();
    const fs::path prefix = p.root() / "page", temp = p.root() / "tmp";
    fs::create_directories(temp);
    p.with_env("TMPDIR", temp.string());
    auto r = p.run_script(signed_log_script(p.root() / "signed.sigcht") + "preview " + prefix.string() + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Audit Log Print Preview"), std::string::npos) << r.out;
    int pages = 0;
    for (int n = 1; fs::exists(prefix.string() + "-" + std::to_string(n) + ".png"); ++n) {
        std::ifstream in(prefix.string() + "-" + std::to_string(n) + ".png", std::ios::binary);
        char sig[8] = {};
        in.read(sig, 8);
        EXPECT_EQ(std::string(sig + 1, 3), "PNG");
        ++pages;
    }
    EXPECT_GE(pages, 2);
    // Nothing of the print stays behind: the page, the template, the images.
    for (const auto& e : fs::directory_iterator(temp)) {
        std::string name = e.path().filename().string().substr(0, 3);
        EXPECT_TRUE(name != "xml" && name != "PTP" && name != "ZPR" && name != "ZPV") << e.path();
    }
}

}  // namespace
