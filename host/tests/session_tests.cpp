// Session lines through the real host without extensions: what each verb
// reports when it ran, when the host could not do it, and when the line is
// not a command; how a script goes on after a failed line; the help's list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "host/session.h"
#include "host/tests/host_fixture.h"

namespace fs = std::filesystem;

namespace {

using plotara::Outcome;

// The suite's fixture: a session over the fixture's host that writes its normal output to the same
// transcript as the driver and the host, and its error lines to errors_, so a test can check each
// stream on its own.
class SessionTest : public hosttest::HostFixture {
protected:
    SessionTest() : HostFixture("session") {}
    void SetUp() override {
        HostFixture::SetUp();
        // Extensions are loaded from the extensions folder, which the fixture's SetUp creates
        // empty, before the session is made over the host.
        host_->load_extensions();
        session_ = std::make_unique<plotara::Session>(*host_, *driver_, transcript_, errors_);
    }
    void TearDown() override {
        // The session was made from *host_ and *driver_, so it is destroyed first, while the host
        // and driver it was given still exist.
        session_.reset();
        HostFixture::TearDown();
    }
    // A file in the suite's own temporary folder, e.g. "a.zemcht" gives dir_/a.zemcht; TearDown
    // removes the whole folder.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Failure reports of run and run_command, each prefixed "plotara: ", kept apart from
    // transcript_.
    std::ostringstream errors_;
    std::unique_ptr<plotara::Session> session_;
};

// The cases run in order on one session, so each sees the state left by those before: "new hold"
// makes the document that later lines rename, undo, sample and save, "save a.zemcht" makes the
// file later opened, and the third close fails because the two before it closed every document
// left.
TEST_F(SessionTest, EachLineSaysWhetherItRanFailedOrIsNoCommand) {
    struct Case {
        std::string line;
        Outcome outcome;
        // A part of the reason, checked with find, so the full wording may grow as long as this
        // part stays.
        std::string error;  // a part of the reason ("" when it ran)
    } cases[] = {
        {"", Outcome::Done, ""},
        {"  # a comment", Outcome::Done, ""},
        {"frobnicate", Outcome::BadUsage, "unknown command \"frobnicate\""},
        {"close", Outcome::Failed, "there is no document to close"},
        {"save", Outcome::BadUsage, "save needs a file name"},
        {"save " + path("a.zemcht"), Outcome::Failed, "there is no document to save"},
        {"undo", Outcome::Failed, "there is no document"},
        {"new sideways", Outcome::BadUsage, "new takes"},
        {"new hold", Outcome::Done, ""},
        {"ready now", Outcome::BadUsage, "ready takes no arguments"},
        {"ready", Outcome::Done, ""},
        {"rename 9 Flow", Outcome::BadUsage, "rename needs a channel number from 1 to"},
        {"rename 1 Flow", Outcome::Done, ""},
        {"enable 1 2", Outcome::BadUsage, "enable needs a channel number and 1 or 0"},
        {"undo", Outcome::Failed, "nothing was undone"},
        {"do Scale | by 2", Outcome::Done, ""},
        {"undo", Outcome::Done, ""},
        {"redo", Outcome::Done, ""},
        {"redo", Outcome::Failed, "nothing was redone"},
        {"sample x", Outcome::BadUsage, "sample takes a block count"},
        {"sample 2 10", Outcome::Done, ""},
        {"message 0x80010014", Outcome::Done, ""},
        {"command 0x1234", Outcome::Failed, "the command was not handled"},
        {"command twelve", Outcome::BadUsage, "command needs a number"},
        {"save " + path("missing/a.zemcht"), Outcome::Failed, "the document was not saved"},
        {"save " + path("a.txt"), Outcome::Failed, "the document was not saved"},
        {"save " + path("a.zemcht"), Outcome::Done, ""},
        {"open " + path("a.zemcht") + " sideways", Outcome::BadUsage, "open takes"},
        {"open " + path("none.zemcht"), Outcome::Failed, "the file was not opened"},
        {"open " + path("a.zemcht"), Outcome::Done, ""},
        {"sequenced zemcht", Outcome::Done, ""},
        {"sequenced pdf", Outcome::Failed, "no file class is registered for \"pdf\""},
        {"log", Outcome::Failed, "the document has no audit log"},
        {"export-log " + path("log.pdf"), Outcome::BadUsage,
         "export-log writes .xml, .xhtml, .html, .htm or .txt files"},
        {"export-log " + path("log.xml"), Outcome::Failed, "the audit log was not exported"},
        {"audit-event 1 <event name=\"x\"/>", Outcome::Failed, "there is no audit log"},
        {"menu Audit Log", Outcome::Failed, "no menu entry holds \"Audit Log\""},
        {"view", Outcome::Failed, "there is no view"},
        {"click OK", Outcome::Failed, "there is no view"},
        {"click", Outcome::BadUsage, "click needs the text of a button"},
        {"fill 0 x", Outcome::BadUsage, "fill needs a field number"},
        {"answer", Outcome::BadUsage, "answer needs a button"},
        {"answer maybe", Outcome::Done, ""},
        {"answer yes", Outcome::Done, ""},
        {"status", Outcome::Done, ""},
        {"close", Outcome::Done, ""},
        {"close", Outcome::Done, ""},
        {"close", Outcome::Failed, "there is no document to close"},
        {"status", Outcome::Done, ""},
    };
    for (const Case& c : cases) {
        std::string error;
        // On a mismatch the line and its reason are printed, so a broken case names itself.
        EXPECT_EQ(session_->run_line(c.line, error), c.outcome) << c.line << "\n" << error;
        // When the case expects a run, the reason must be empty, not merely free of some text.
        if (c.error.empty())
            EXPECT_EQ(error, "") << c.line;
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << c.line << "\n" << error;
    }
    // Failed lines still write to the transcript: the first undo says there is nothing to undo,
    // and the last status reports no document.
    EXPECT_NE(transcript_.str().find("There is nothing to undo."), std::string::npos) << transcript_.str();
    EXPECT_NE(transcript_.str().find("No document."), std::string::npos) << transcript_.str();
}

TEST_F(SessionTest, ScriptsStopAtTheFirstFailedLineUnlessToldToGoOn) {
    const std::vector<std::string> script = {"new", "undo", "frobnicate", "status"};
    struct Case {
        bool keepGoing;
        std::string errors;
        bool ranToTheEnd;
    } cases[] = {
        {false, "plotara: s.txt, line 2: nothing was undone\n", false},
        {true,
         "plotara: s.txt, line 2: nothing was undone\n"
         "plotara: s.txt, line 3: unknown command \"frobnicate\" (plotara --help lists them)\n",
         true},
    };
    for (const Case& c : cases) {
        // Both streams are emptied so each case sees only its own output.
        errors_.str("");
        transcript_.str("");
        EXPECT_EQ(session_->run(script, "s.txt", c.keepGoing), 1);
        EXPECT_EQ(errors_.str(), c.errors);
        EXPECT_EQ(transcript_.str().find("Document: Untitled") != std::string::npos, c.ranToTheEnd) << transcript_.str();
    }
    errors_.str("");
    // A script whose lines all run, a comment line included, returns 0 and reports nothing.
    EXPECT_EQ(session_->run({"new", "# fine", "status"}, "s.txt", false), 0);
    EXPECT_EQ(errors_.str(), "");
}

// run_command turns the outcome into an exit code: Done 0, Failed 1, BadUsage 2, and only a usage
// error adds the line pointing to the help.
TEST_F(SessionTest, ACommandLineExitsWithItsOutcome) {
    struct Case {
        std::string line;
        int exitCode;
        std::string errors;
    } cases[] = {
        {"new", 0, ""},
        {"undo", 1, "plotara: nothing was undone\n"},
        {"undo twice", 2, "plotara: undo takes no arguments\nTry 'plotara --help'.\n"},
    };
    for (const Case& c : cases) {
        errors_.str("");
        EXPECT_EQ(session_->run_command(c.line), c.exitCode) << c.line;
        EXPECT_EQ(errors_.str(), c.errors) << c.line;
    }
}

// The case's answers are queued before "close": none leaves the default Cancel and the document
// open; "cancel" does the same; "no" closes without saving; "yes" with the file dialog's field 1
// filled closes and writes the file.
TEST_F(SessionTest, ClosingAModifiedDocumentAsksToSaveDiscardOrKeepIt) {
    std::string saved = path("closed.zemcht");
    struct Case {
        std::string answers;  // lines before "close"
        Outcome outcome;
        std::string shown;  // the answer line of the box
        bool stillOpen, savedFile;
    } cases[] = {
        {"", Outcome::Failed, "-> Cancel (default)", true, false},
        {"answer cancel\n", Outcome::Failed, "-> Cancel\n", true, false},
        {"answer no\n", Outcome::Done, "-> No\n", false, false},
        {"answer yes\nfill 1 " + saved + "\n", Outcome::Done, "-> Yes\n", false, true},
    };
    for (const Case& c : cases) {
        // The saved file is removed first, so its existence afterwards shows what this case did.
        fs::remove(saved);
        transcript_.str("");
        // Renaming a channel changes the document, which is what makes close ask.
        ASSERT_EQ(session_->run({"new", "rename 1 Flow"}, "s.txt", false), 0);
        // Kept to tell after close whether the same document is still the active one.
        plotara::Document* doc = host_->active_document();
        std::istringstream answers(c.answers);
        // Each answer line must itself run; it only queues what the coming box will get.
        for (std::string l, e; std::getline(answers, l);) ASSERT_EQ(session_->run_line(l, e), Outcome::Done) << l;
        std::string error;
        EXPECT_EQ(session_->run_line("close", error), c.outcome) << c.answers << error;
        // The transcript shows the question and, below it, the button that answered it.
        EXPECT_NE(transcript_.str().find("Save the changes to \"Untitled\"?\n  " + c.shown), std::string::npos)
            << transcript_.str();
        EXPECT_EQ(host_->active_document() == doc, c.stillOpen) << c.answers;
        EXPECT_EQ(fs::exists(saved), c.savedFile) << c.answers;
        // A document kept by a cancel is closed directly, so the next case starts without it.
        if (c.stillOpen) host_->close_active_document();
    }
    // An unchanged document closes without a question.
    transcript_.str("");
    std::string error;
    ASSERT_EQ(session_->run_line("new", error), Outcome::Done);
    EXPECT_EQ(session_->run_line("close", error), Outcome::Done) << error;
    // No "[message box]" marker in the transcript means no box was shown.
    EXPECT_EQ(transcript_.str().find("[message box]"), std::string::npos) << transcript_.str();
}

// Blanks and tabs separate words; a word that starts with a quote runs to its closing quote, and a
// doubled quote inside stands for one. A quote inside a word, a quote never closed, or text after
// a closing quote all leave the characters as they are.
TEST(SessionArguments, QuotedArgumentsHoldBlanksAndDoubledQuotes) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"a  b\tc", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"\"say \"\"hi\"\".txt\"", {"say \"hi\".txt"}},
        {"\"\"", {""}},
        {"name=\"x\" y", {"name=\"x\"", "y"}},  // a quote inside a word is a character
        {"\"open b", {"\"open", "b"}},          // never closed: plain characters
        {"\"a\"b c", {"\"a\"b", "c"}},          // text after the closing quote: not an argument
    };
    for (const Case& c : cases) EXPECT_EQ(plotara::split_arguments(c.text), c.words) << c.text;
    // unquote_argument takes the whole rest of a line: without quotes it is returned as it stands,
    // blanks included; with quotes it must close at the very end, and false is returned otherwise.
    std::string out;
    EXPECT_TRUE(plotara::unquote_argument("/tmp/a b.zemcht", out));
    EXPECT_EQ(out, "/tmp/a b.zemcht");
    EXPECT_TRUE(plotara::unquote_argument("\"/tmp/a \"\"b\"\".zemcht\"", out));
    EXPECT_EQ(out, "/tmp/a \"b\".zemcht");
    EXPECT_FALSE(plotara::unquote_argument("\"/tmp/a b.zemcht", out));
    EXPECT_FALSE(plotara::unquote_argument("\"/tmp/a\" b.zemcht", out));
}

// The name holds a blank and quotes; its quoted form doubles each quote. Unquoted, the name opens
// alone or with a trailing word when the file exists; for a file that does not exist, the reason
// asks for double quotes.
TEST_F(SessionTest, AFileNameWithBlanksSavesAndOpensQuotedOrNot) {
    fs::create_directories(dir_ / "my files");
    std::string file = path("my files/a \"b\".zemcht"), quoted = "\"" + path("my files/a \"\"b\"\".zemcht") + "\"";
    struct Case {
        std::string line;
        Outcome outcome;
        std::string error;
    } cases[] = {
        {"new", Outcome::Done, ""},
        {"save " + quoted, Outcome::Done, ""},
        {"open " + quoted, Outcome::Done, ""},
        {"open " + quoted + " settings hold", Outcome::Done, ""},
        {"open " + file, Outcome::Done, ""},
        {"open " + file + " imported", Outcome::Done, ""},
        {"open " + path("my files/none.zemcht") + " imported", Outcome::BadUsage, "goes in double quotes"},
        {"open \"" + file, Outcome::BadUsage, "open: a file name in double quotes needs its closing quote"},
        {"save \"" + file + "\" x", Outcome::BadUsage, "save: a file name in double quotes needs its closing quote"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(session_->run_line(c.line, error), c.outcome) << c.line << "\n" << error;
        // For cases that run, c.error is "" and find("") is 0, so this check holds whatever the
        // reason says.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << "\n" << error;
    }
    EXPECT_TRUE(fs::exists(file));
    // The transcript names the opened file as it is, without quotes.
    EXPECT_NE(transcript_.str().find("Opened " + file + "."), std::string::npos) << transcript_.str();
}

// A document opened from a settings file reports "Untitled"; opened with hold, saved as a file and
// then made ready, it takes that file's name.
TEST_F(SessionTest, ADocumentMadeFromASettingsFileIsUntitledOnceReadyUnlessSavedAsAFile) {
    const std::string settings = path("s.zemcht"), saved = path("kept.zemcht");
    std::string error;
    // Writes the settings file that both cases open.
    ASSERT_EQ(session_->run({"new", "save " + settings}, "s.txt", false), 0) << errors_.str();
    struct Case {
        std::vector<std::string> lines;
        std::string title;
    } cases[] = {
        {{"open " + settings + " settings"}, "Untitled"},
        {{"open " + settings + " settings hold", "save " + saved, "ready"}, "kept.zemcht"},
    };
    for (const Case& c : cases) {
        transcript_.str("");
        ASSERT_EQ(session_->run(c.lines, "s.txt", false), 0) << errors_.str();
        // status writes "Document: " and the title to the transcript, which was emptied before the
        // case.
        ASSERT_EQ(session_->run_line("status", error), Outcome::Done);
        EXPECT_NE(transcript_.str().find("Document: " + c.title + "\n"), std::string::npos) << transcript_.str();
    }
}

// Each verb comes with its arguments, its help either beside them at a fixed column or on the next
// line when the arguments are too long, e.g. "new [recovered] [hold]". A blank line and a heading
// separate the operations on the active document from the verbs before them.
TEST(SessionHelp, ListsEveryVerbWithItsArgumentsBesideOrAboveItsHelp) {
    std::string help = plotara::Session::commands_help();
    for (const char* part : {
             "\nCommands:\n  new [recovered] [hold]\n                       create a new document",
             "\n  save PATH            save the active document; the file type follows the\n"
             "                       extension: .zemcht",
             "\n  lock, unlock         the person locks or unlocks the desktop session\n\n"
             "Operations on the active document (each first passes the extensions'\n"
             "message filters, which may refuse it):\n  rename N TITLE       rename channel N (from 1)\n",
             "\n  start, stop          start or stop sampling;",
             "\n  command ID           run the host command with this identifier (hex with 0x)\n",
         })
        EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
}

}  // namespace
