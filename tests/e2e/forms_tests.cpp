// Required-information forms in the real host, on the real browser engine:
// the template's page shown in its dialog, filled and submitted from the
// script, and the event the audit log records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/e2e/harness.h"

using e2e::Plotara;

namespace {

const std::string kFolder = "Required Information Templates/";

std::string form_page(const std::string& extra = "") {
    return "<?xml version=\"1.0\"?>\n<html><head><title>Required</title></head><body>" + extra +
           "<form action=\"sent.html\" method=\"get\"><input name=\"a\"/><input name=\"b\"/>"
           "<input type=\"submit\" value=\"Send\"/></form></body></html>";
}

// The transcript, then the audit log as its text export has it.
std::string log_of(Plotara& p, const std::string& script) {
    const auto text = p.root() / "log.txt";
    auto r = p.run_script(script + "export-log " + text.string() + "\n");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::ifstream in(text, std::ios::binary);
    return r.out + "\n[log]\n" + std::string(std::istreambuf_iterator<char>(in), {});
}

class Forms : public ::testing::Test {
protected:
    Forms() { setup(p); }
    // The leak checker cannot stop the world among the engine's threads at
    // the host's exit; the form code is checked for leaks with a fake engine.
    static void setup(Plotara& plotara) {
        plotara.with_extension("libannalix.so").with_extension("libzrv_client.so");
        plotara.with_env("ASAN_OPTIONS", "detect_leaks=0");
    }
    // A document made from a settings file: the "create" moment.
    std::string create_from_settings(const std::string& answers) {
        const std::string doc = (p.root() / "s.zemcht").string();
        auto made = p.run_script("new\nsave " + doc + "\nclose\n");
        EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
        return log_of(p, answers + "open " + doc + " settings\nready\n");
    }
    Plotara p;
};

TEST_F(Forms, ASubmittedCreateFormIsRecordedLineByLine) {
    p.with_app_file(kFolder + "lab.create.zemRIT", form_page());
    std::string out = create_from_settings("form a 1\nform b\nsubmit Send\n");
    EXPECT_NE(out.find("  -> form a: 1"), std::string::npos) << out;
    EXPECT_NE(out.find("  -> submit Send"), std::string::npos) << out;
    EXPECT_NE(out.find("\ta: 1\r\n\t\tb: \r\n"), std::string::npos) << out;
}

TEST_F(Forms, WhatTheQueryHoldsIsRecordedUndecoded) {
    // A form that posts keeps its address's own query, which is recorded as it stands.
    p.with_app_file(kFolder + "lab.create.zemRIT",
                    "<html><head/><body><form action=\"sent.html?note=%41+b\" method=\"post\">"
                    "<input name=\"a\"/><input type=\"submit\" value=\"Send\"/></form></body></html>");
    std::string out = create_from_settings("form a x\nsubmit\n");
    EXPECT_NE(out.find("\tnote: %41+b\r\n"), std::string::npos) << out;
    // A value typed in is sent as any browser sends it, and kept that way.
    Plotara q;
    setup(q);
    q.with_app_file(kFolder + "lab.create.zemRIT", form_page());
    const std::string doc = (q.root() / "s.zemcht").string();
    ASSERT_EQ(q.run_script("new\nsave " + doc + "\nclose\n").exitCode, 0);
    std::string typed = log_of(q, "form a 50%+x\nsubmit\nopen " + doc + " settings\nready\n");
    EXPECT_NE(typed.find("\ta: 50%25%2Bx\r\n"), std::string::npos) << typed;
}

TEST_F(Forms, APageCannotOpenWindowsAndClosingTheFormRecordsNothing) {
    p.with_app_file(kFolder + "lab.create.zemRIT", form_page("<script>window.open('elsewhere.html');</script>"));
    std::string out = create_from_settings("");
    EXPECT_NE(out.find("(the page asked for 1 new window: refused)"), std::string::npos) << out;
    EXPECT_NE(out.find("-> (closed)"), std::string::npos) << out;
    EXPECT_EQ(out.find("a: "), std::string::npos) << out;
}

TEST_F(Forms, ATemplateThatIsNotWellFormedIsRefusedAndRecordsNothing) {
    p.with_app_file(kFolder + "lab.create.zemRIT", "<html><head></head><body><p>open</body></html>");
    std::string out = create_from_settings("");
    EXPECT_NE(out.find("Invalid required information template file."), std::string::npos) << out;
    EXPECT_EQ(out.find("[dialog]"), std::string::npos) << out;
}

TEST_F(Forms, ARecordStartFormRunsWhenRecordingStarts) {
    p.with_app_file(kFolder + "why.recordStart.zemRIT", form_page());
    // No "create" form for a new document; the recording asks.
    std::string out = log_of(p, "new\nready\nform a started\nsubmit\nsample 1 10\n");
    EXPECT_NE(out.find("\ta: started\r\n\t\tb: \r\n"), std::string::npos) << out;
    const auto form = out.find("a: started"), start = out.find("Start Sampling");
    ASSERT_NE(start, std::string::npos) << out;
    EXPECT_LT(form, start) << "the form's event comes before the recording's";
}

}  // namespace
