// Printing without the browser engine: the printout decorators are handed,
// the collection of the four texts, their escaping, the template written
// from them, the browser window and its failure, and Print's temporary
// files with a stand-in browser and print.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "annalix/eventlog.h"
#include "annalix/ie_window.h"
#include "annalix/printer.h"
#include "annalix/tests/fake_browser.h"
#include "annalix/tests/helpers.h"
#include "interfaces/guids.h"
#include "platform/com/bstr.h"
#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"

using namespace Annalix;

namespace {

namespace fs = std::filesystem;

// Reads a whole file as raw bytes; a file that cannot be opened yields an empty string, so a
// missing page shows up as failed searches.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Host document whose only answer is its title; every other call stays E_NOTIMPL as in
// NoHostDocument.
class TitledDocument final : public annalix_test::NoHostDocument {
public:
    explicit TitledDocument(std::u16string title) : title_(std::move(title)) {}
    // Each call hands out a fresh BSTR that the caller must free, as note() below does with
    // SysFreeString.
    HRESULT GetTitle(BSTR* t) override {
        *t = SysAllocString(title_.c_str());
        return S_OK;
    }

private:
    std::u16string title_;
};

// A decorator with fixed texts (null when absent); it notes what it was
// given: the document text and the printout's answers.
class FakeDecorator final : public com::Object<IHXFPrintoutDecorator, IHXFPrintoutDecoratorSetup> {
public:
    FakeDecorator(std::int32_t placement, const char16_t* header, const char16_t* footer, bool setup = false)
        : placement_(placement), header_(header), footer_(footer), setup_(setup) {}
    // The setup interface is refused unless setup_ is set, so one manager can hold decorators with
    // and without it; a test below checks that only those that give it are handed the document
    // text.
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (riid == IHXFPrintoutDecoratorSetup::iid && !setup_) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return Object::QueryInterface(riid, out);
    }
    HRESULT GetType(DWORD*) override { return E_NOTIMPL; }
    HRESULT GetClassId(const GUID**) override { return E_NOTIMPL; }
    HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
    HRESULT IsSameClass(const GUID*) override { return S_FALSE; }
    HRESULT GetPlacement(std::int32_t* code) override {
        *code = placement_;
        return S_OK;
    }
    HRESULT Draw(IHXFPrintout*, DWORD, ui::RECT*, void*, void*, std::int32_t) override { return E_NOTIMPL; }
    // GetText supplies the footer and GetHeaderText the header; an absent text comes back as a
    // null string with S_FALSE, the case the tables below write as nullptr.
    HRESULT GetText(IHXFPrintout* p, DWORD page, DWORD format, IZEMString** text) override {
        note(p, page, format);
        *text = footer_ ? ZEM::String(footer_).interface_ref() : nullptr;
        return footer_ ? S_OK : S_FALSE;
    }
    HRESULT GetHeaderText(IHXFPrintout* p, DWORD page, DWORD format, IZEMString** text) override {
        note(p, page, format);
        *text = header_ ? ZEM::String(header_).interface_ref() : nullptr;
        return header_ ? S_OK : S_FALSE;
    }
    HRESULT SetDocumentText(const OLECHAR* text) override {
        documentText = text;
        return S_OK;
    }

    // Filled in by note() and SetDocumentText; page starts at 99 so a recorded page of 0 shows
    // that a request reached the decorator.
    std::u16string documentText, printoutTitle;
    DWORD kind = 0, format = 0, page = 99;
    bool sawDocument = false;

private:
    // Records the page and format of each request, then the printout's kind and title, freeing the
    // BSTR it receives, and whether the printout, through IHXFPrintoutEx, returns a non-null
    // document.
    void note(IHXFPrintout* p, DWORD pg, DWORD fmt) {
        format = fmt;
        page = pg;
        p->GetKind(&kind);
        BSTR t = nullptr;
        p->GetTitle(&t);
        printoutTitle = t ? t : u"";
        SysFreeString(t);
        com::Ptr<IHXFPrintoutEx> ex;
        com::Ptr<IHXFDocument> d;
        if (SUCCEEDED(p->QueryInterface(IHXFPrintoutEx::iid, ex.put_void()))) ex->GetDocument(d.put());
        sawDocument = d.get() != nullptr;
    }
    std::int32_t placement_;
    const char16_t* header_;
    const char16_t* footer_;
    bool setup_;
};

class FakeManager final : public com::Object<IHXFClassObjectManager> {
public:
    std::vector<com::Ptr<FakeDecorator>> decorators;
    HRESULT GetClassObject(HostId, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT RegisterClassObject(IHXFClassObject*) override { return E_NOTIMPL; }
    // Only the printout-decorator category has members; any other category reports zero.
    HRESULT GetCategoryCount(const GUID* category, DWORD* count) override {
        *count = *category == guids::CATID_PrintoutDecorator ? static_cast<DWORD>(decorators.size()) : 0;
        return S_OK;
    }
    HRESULT GetCategoryItem(const GUID*, DWORD index, REFIID riid, void** out) override {
        // Items come back in push order; at() throws for an index past the end.
        return decorators.at(index)->QueryInterface(riid, out);
    }
    HRESULT DisableClass(HostId) override { return E_NOTIMPL; }
};

TEST(Printout, AnswersAsTheTableSays) {
    auto doc = com::make<TitledDocument>(u"Run1");
    EXPECT_EQ(std::u16string(printout_title(doc.get()).view()), u"Run1: Audit Log");
    auto p = com::make<Printout>(doc.get(), printout_title(doc.get()));
    void* any = nullptr;
    // Asking for the IHXFPrintout ID is refused and the out pointer set to null, while
    // IHXFPrintoutEx is given just below.
    EXPECT_EQ(p->QueryInterface(IHXFPrintout::iid, &any), E_NOINTERFACE);
    EXPECT_EQ(any, nullptr);
    com::Ptr<IHXFPrintoutEx> ex;
    ASSERT_EQ(p->QueryInterface(IHXFPrintoutEx::iid, ex.put_void()), S_OK);
    DWORD kind = 0, value = 7, first = 7, last = 7;
    EXPECT_EQ(p->GetKind(&kind), S_OK);
    EXPECT_EQ(kind, 3u);
    BSTR title = SysAllocString(u"old");  // freed by the call
    EXPECT_EQ(p->GetTitle(&title), S_OK);
    EXPECT_EQ(std::u16string(title), u"Run1: Audit Log");
    SysFreeString(title);
    // A null out pointer is accepted with S_OK, for the title here and for the document further
    // down.
    EXPECT_EQ(p->GetTitle(nullptr), S_OK);
    EXPECT_EQ(p->GetPageCount(&value), E_NOTIMPL);
    EXPECT_EQ(p->GetCurrentPage(&value), E_NOTIMPL);
    // value started at 7; after the two unimplemented page queries it reads 0.
    EXPECT_EQ(value, 0u);
    double a = 0, b = 0, c = 0, d = 0;
    BOOL preview = 5;
    BSTR path = nullptr;
    EXPECT_EQ(p->GetPageSize(&a, &b), E_NOTIMPL);
    EXPECT_EQ(p->GetMargins(&a, &b, &c, &d), E_NOTIMPL);
    EXPECT_EQ(p->GetResolution(&value), E_NOTIMPL);
    EXPECT_EQ(p->GetCopies(&value), E_NOTIMPL);
    EXPECT_EQ(p->IsPreview(&preview), E_NOTIMPL);
    EXPECT_EQ(p->GetOutputPath(&path), E_NOTIMPL);
    EXPECT_EQ(p->GetPageRange(&first, &last), E_NOTIMPL);
    // GetPageRange writes only the last page: first keeps its 7 while last becomes 0.
    EXPECT_EQ(first, 7u);
    EXPECT_EQ(last, 0u);
    com::Ptr<IHXFDocument> got;
    EXPECT_EQ(p->GetDocument(got.put()), S_OK);
    EXPECT_EQ(got.get(), doc.get());
    EXPECT_EQ(p->GetDocument(nullptr), S_OK);
    // Without a document or title: a null document and a null title.
    auto bare = com::make<Printout>(nullptr, ZEM::String());
    title = nullptr;
    EXPECT_EQ(bare->GetTitle(&title), S_OK);
    EXPECT_EQ(title, nullptr);
    EXPECT_EQ(bare->GetDocument(got.put()), S_OK);
    EXPECT_EQ(got.get(), nullptr);
}

// Each case lists decorators as (placement code, header, footer) in the order the manager returns
// them, then the four expected texts. Third case traced: 100 gives the standard header "H1" and
// 200 the standard footer "F2"; the other headers, of 200 and 201, join in code order as
// "h200h201", while footers run in reverse, so 201's "f201" precedes 100's "f100".
TEST(Decorations, ArePlacedByCodeInOrder) {
    struct Case {
        const char* what;
        std::vector<std::tuple<std::int32_t, const char16_t*, const char16_t*>> decorators;
        DecorationTexts expected;
    };
    // In every case here line feeds are dropped, footers come out in the reverse of header order
    // (case two: header "h150", footers "Z201Z150"), and among equal codes the later standard text
    // replaces the earlier ("A" then "B" gives "B").
    const Case cases[] = {
        {"none", {}, {}},
        {"later footers stand in front",
         {{201, nullptr, u"Z201\n"}, {150, u"h150", u"Z150"}},
         {u"", u"", u"h150", u"Z201Z150"}},
        {"100 and 200 give the standard texts, without line feeds",
         {{200, u"h200", u"F\n2\n"}, {100, u"H\n1", u"f100"}, {201, u"h201\n", u"f201"}},
         {u"H1", u"F2", u"h200h201", u"f201f100"}},
        {"equal codes keep their order; the last standard text wins",
         {{100, u"A", nullptr}, {100, u"B", nullptr}, {5, u"x", u"y"}, {5, u"z", u"w"}},
         {u"B", u"", u"xz", u"wy"}},
    };
    auto doc = com::make<TitledDocument>(u"Run1");
    for (const Case& c : cases) {
        auto manager = com::make<FakeManager>();
        for (auto& [code, h, f] : c.decorators) manager->decorators.push_back(com::make<FakeDecorator>(code, h, f));
        DecorationTexts t = collect_decorations(manager.get(), doc.get(), ZEM::String(u"Run1: Audit Log"));
        EXPECT_EQ(t.standardHeader, c.expected.standardHeader) << c.what;
        EXPECT_EQ(t.standardFooter, c.expected.standardFooter) << c.what;
        EXPECT_EQ(t.decorationHeader, c.expected.decorationHeader) << c.what;
        EXPECT_EQ(t.decorationFooter, c.expected.decorationFooter) << c.what;
    }
    // A null manager is accepted and gives an empty decoration footer.
    EXPECT_EQ(collect_decorations(nullptr, doc.get(), ZEM::String()).decorationFooter, u"");
}

// The decorator at index 0 offers the setup interface and the one at index 1 does not; the
// document text handed over is the document's own title "Run1", not the printout title.
TEST(Decorations, AreHandedThePrintoutAndTheDocumentText) {
    auto doc = com::make<TitledDocument>(u"Run1");
    auto manager = com::make<FakeManager>();
    manager->decorators.push_back(com::make<FakeDecorator>(201, nullptr, u"f", true));
    manager->decorators.push_back(com::make<FakeDecorator>(100, u"h", nullptr, false));
    collect_decorations(manager.get(), doc.get(), printout_title(doc.get()));
    const FakeDecorator& withSetup = *manager->decorators[0];
    EXPECT_EQ(withSetup.documentText, u"Run1");
    EXPECT_EQ(manager->decorators[1]->documentText, u"");  // it did not ask
    // Every decorator sees printout kind 3, the format value 0x20000000, page 0, the printout
    // title, and a document reachable through IHXFPrintoutEx.
    for (const auto& d : manager->decorators) {
        EXPECT_EQ(d->kind, 3u);
        EXPECT_EQ(d->format, 0x20000000u);
        EXPECT_EQ(d->page, 0u);
        EXPECT_EQ(d->printoutTitle, u"Run1: Audit Log");
        EXPECT_TRUE(d->sawDocument);
    }
}

// Backspace, tab, line feed, form feed, carriage return, both quotes and backslash each get a
// backslash in front while the character itself stays, so a tab becomes backslash plus tab; markup
// and non-ASCII text pass unchanged.
TEST(PrintTemplate, ScriptStringsEscapeTheEightCharacters) {
    EXPECT_EQ(escape_for_script(u"a\bb\tc\nd\fe\rf\"g'h\\i"), u"a\\\bb\\\tc\\\nd\\\fe\\\rf\\\"g\\'h\\\\i");
    EXPECT_EQ(escape_for_script(u"plain <b>text</b> \u00e9"), u"plain <b>text</b> \u00e9");
    EXPECT_EQ(escape_for_script(u""), u"");
}

// Third case traced: in "a@example@org" the pair "@example@" names no placeholder, so both signs
// go and "example" stays; "@@" is an empty name and vanishes. The four known names are replaced by
// their texts, written as UTF-8, so é becomes the bytes C3 A9.
TEST(PrintTemplate, PlaceholdersAreReplacedAndOtherNamesLoseTheirSigns) {
    DecorationTexts t{u"SH", u"SF", u"DH \u00e9", u"DF"};
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"x=\"@standard-header@\";y=\"@standard-footer@\"", "x=\"SH\";y=\"SF\""},
        {"<div>@decoration-header@</div>@decoration-footer@", "<div>DH \xC3\xA9</div>DF"},
        {"mail me: a@example@org and @@ twice", "mail me: aexampleorg and  twice"},
        {"an unclosed @name", "an unclosed name"},
        {"no signs at all", "no signs at all"},
        {"@standard-header", "standard-header"},
    };
    for (const Case& c : cases) EXPECT_EQ(fill_print_template(c.in, t), c.out) << c.in;
}

TEST(PrintTemplate, TheResourceHoldsTheFourPlaceholdersAndTheSettings) {
    std::string_view r = print_template_resource();
    std::vector<std::string> names;
    // Walks '@' signs in pairs: each opening sign must have a closing one, the text between is
    // collected, and the search resumes after the closing sign; exactly the four placeholder
    // names, in this order, must appear.
    for (std::size_t at = r.find('@'); at != r.npos; at = r.find('@', at)) {
        std::size_t end = r.find('@', at + 1);
        ASSERT_NE(end, r.npos);
        names.emplace_back(r.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"standard-header", "standard-footer", "decoration-header",
                                               "decoration-footer"}));
    // Fixed strings from the page's settings and script that must be present somewhere in the
    // resource.
    for (std::string_view s :
         {"<title>Audit Log Print Preview</title>", "width: 8.5, height: 11", "contentWidth: 6.5, contentHeight: 9",
          "var zoomSelected = \"75%\"", "\"Two Pages\"", "withFontSize(html, \"10pt\")", "withFontSize(html, \"8pt\")",
          "Alt+P", "Alt+C", "\"As laid out on screen\"", "function printTemplate()"})
        EXPECT_NE(r.find(s), r.npos) << s;
}

// Temporary files go to a folder of the test's own.
class TempFolder : public ::testing::Test {
protected:
    // Creates a folder named by process ID and points TMPDIR at it, keeping the earlier value; the
    // tests check that temporary files land here, and files() lists them.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("annalix-print-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmp_ = old;
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    // Restores or unsets TMPDIR before removing the folder and whatever it still holds.
    void TearDown() override {
        if (oldTmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        fs::remove_all(dir_);
    }
    // Names are sorted so positions are fixed: "PTP…" sorts before "xml…", which PrintFlow relies
    // on.
    std::vector<std::string> files() const {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(dir_)) r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }
    fs::path dir_;
    std::string oldTmp_;
};

using PrintTemplateFile = TempFolder;

TEST_F(PrintTemplateFile, HoldsTheEscapedTextsAndLeavesOnlyThePage) {
    auto doc = com::make<TitledDocument>(u"Run1");
    auto manager = com::make<FakeManager>();
    // One footer decorator with markup, quotes and a line feed; the page must hold it
    // script-escaped, without the line feed, inside the footer div.
    manager->decorators.push_back(com::make<FakeDecorator>(201, nullptr, u"<b>Signed by \"Dana\"</b>\nnext"));
    std::string why;
    std::u16string path = write_print_template(manager.get(), doc.get(), &why);
    ASSERT_FALSE(path.empty()) << why;
    fs::path page(sys::utf16_to_utf8(path));
    // The page lands in the test folder, with the prefix PTP and the extension .html.
    EXPECT_EQ(page.parent_path(), dir_);
    EXPECT_EQ(page.filename().string().substr(0, 3), "PTP");
    EXPECT_EQ(page.extension(), ".html");
    EXPECT_EQ(files(), std::vector<std::string>{page.filename().string()});  // the .tmp is gone
    std::string text = slurp(page);
    EXPECT_NE(text.find(
                  "\"<div class=\\\"footer\\\" style=\\\"font-size:8pt\\\">\" + \"<b>Signed by \\\"Dana\\\"</b>next\""),
              text.npos);
    // With no code-100 decorator the standard header is empty, written as an empty script string.
    EXPECT_NE(text.find("headerFooter.textHead = \"\";"), text.npos);
    // Every placeholder sign has been replaced or removed.
    EXPECT_EQ(text.find('@'), text.npos);
}

class BrowserStandIn {
public:
    explicit BrowserStandIn(bool works) {
        old_ = IEWindow::set_browser_factory(
            [works, this](ui::HWND host, web::Browser::Events e, std::string* why) -> std::unique_ptr<web::Browser> {
                hostClass = ui::class_name(host);
                hostText = ui::window_text(host);
                if (!works) {
                    *why = "no display";
                    return nullptr;
                }
                return std::make_unique<annalix_test::FakeBrowser>(host, std::move(e));
            });
    }
    ~BrowserStandIn() { IEWindow::set_browser_factory(std::move(old_)); }
    std::u16string hostClass, hostText;

private:
    IEWindow::BrowserFactory old_;
};

// Records what reaches the window from its sink.
class RecordingWindow final : public IEWindow {
public:
    using IEWindow::IEWindow;
    std::vector<ui::UINT> seen;
    std::u16string navigatedTo;

protected:
    // Notes the three sink messages, taking BeforeNavigate's WPARAM as the URL text.
    // DocumentComplete triggers the sink's template teardown, and the kTemplateTeardown that
    // follows ends the dialog with IDOK, so Execute returns after one navigation; each message
    // still reaches the base procedure.
    ui::LRESULT procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) override {
        if (msg == kBeforeNavigate || msg == kDocumentComplete || msg == kTemplateTeardown) {
            seen.push_back(msg);
            if (msg == kBeforeNavigate) navigatedTo = reinterpret_cast<const char16_t*>(w);
            if (msg == kDocumentComplete) sink()->template_teardown();
            if (msg == kTemplateTeardown) ui::EndDialog(h, ui::IDOK);
        }
        return IEWindow::procedure(h, msg, w, l);
    }
};

TEST(IEWindowTest, HostsTheControlAndPassesItsEventsOn) {
    BrowserStandIn engine(true);
    RecordingWindow w(nullptr, ZEM::String(u"/tmp/page.html"));
    EXPECT_EQ(w.Execute(), ui::IDOK);
    EXPECT_EQ(engine.hostClass, u"AtlAxWin140");
    EXPECT_EQ(engine.hostText, u"Shell.Explorer.2");
    EXPECT_EQ(w.navigatedTo, u"/tmp/page.html");
    // Navigate, document complete and teardown arrive in that order, as WM_USER+3, +6 and +7.
    EXPECT_EQ(w.seen, (std::vector<ui::UINT>{ui::WM_USER + 3, ui::WM_USER + 6, ui::WM_USER + 7}));
    EXPECT_EQ(w.browser(), nullptr);  // gone with the dialog
}

// When the factory fails, Execute shows one hand-icon box titled "Audit Log" and returns IDCANCEL
// without any sink message; the scripted driver is installed first so it records that box, and
// cleared afterwards.
TEST(IEWindowTest, WithoutAControlSaysSoAndCancels) {
    BrowserStandIn engine(false);
    auto person = std::make_shared<ui::ScriptedDriver>();
    ui::set_driver(person);
    RecordingWindow w(nullptr, ZEM::String(u"/tmp/page.html"));
    EXPECT_EQ(w.Execute(), ui::IDCANCEL);
    auto boxes = person->message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Audit Log");
    EXPECT_EQ(boxes[0].text, u"Failed to open window for printing");
    EXPECT_EQ(boxes[0].style, ui::MB_ICONHAND);
    EXPECT_TRUE(w.seen.empty());
    ui::set_driver(nullptr);
}

// Settings that name where prints go.
class PrintPathSettings final : public com::Object<IHXFSettings> {
public:
    // Only the print-path key has a value; any other key fails. The path reaches exec_print as its
    // suggested output path.
    HRESULT GetValue(const OLECHAR* key, VARIANT* value) override {
        if (std::u16string_view(key) != u"plotara\\print\\path") return E_FAIL;
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(u"/out/log.pdf");
        return S_OK;
    }
    HRESULT GetBool(const OLECHAR*, BOOL*) override { return E_FAIL; }
    HRESULT SetBool(const OLECHAR*, BOOL) override { return E_FAIL; }
};

class PrintFlow : public TempFolder {
protected:
    PrintServices services() { return {manager_.get(), settings_.get()}; }

    // TempFolder::SetUp runs first so TMPDIR is set; then one footer decorator, a session with one
    // event, and a recorder in place of exec_print that keeps its arguments, the folder's files,
    // the page at the browser's URL and the template. In preview it calls teardown as a closed
    // preview would; fail makes it give a reason and return false.
    void SetUp() override {
        TempFolder::SetUp();
        manager_->decorators.push_back(com::make<FakeDecorator>(201, nullptr, u"Signed by Dana"));
        log_.BeginSession(ZEM::String(u"S"), ZEM::String(u"2024-01-31 12:30:45.0+10:00"));
        log_.AddEvent(ZEM::String(u"<event name=\"Edit\">changed</event>"), ZEM::String(u"2024-01-31 12:31:00.0+10:00"),
                      0);
        old_ = Printer::set_exec_print([this](web::Browser& b, ui::HWND owner, const std::u16string& templatePath,
                                              bool preview, const std::u16string& path,
                                              const std::function<void()>& teardown, std::string* why) {
            ++calls;
            suggested = path;
            sawPreview = preview;
            filesDuring = files();
            page = slurp(sys::utf16_to_utf8(b.url()));
            templateText = slurp(sys::utf16_to_utf8(templatePath));
            ownerHidden = owner && ui::IsWindow(owner);
            if (preview) teardown();  // the preview is closed
            if (fail) *why = "the printer is on fire";
            return !fail;
        });
    }
    // Undoes SetUp in reverse: exec_print, the driver, then the folder.
    void TearDown() override {
        Printer::set_exec_print(std::move(old_));
        ui::set_driver(nullptr);
        TempFolder::TearDown();
    }
    EventLog log_{nullptr};
    com::Ptr<FakeManager> manager_ = com::make<FakeManager>();
    com::Ptr<PrintPathSettings> settings_ = com::make<PrintPathSettings>();
    Printer::ExecPrint old_;
    std::u16string suggested;
    int calls = 0;
    bool sawPreview = false, fail = false, ownerHidden = false;
    std::vector<std::string> filesDuring;
    std::string page, templateText;
};

TEST_F(PrintFlow, PrintsThePageAndLeavesNoFileBehind) {
    BrowserStandIn engine(true);
    // Both modes go through the same checks; calls is reset each pass and a fresh driver records
    // boxes.
    for (bool preview : {false, true}) {
        calls = 0;
        auto person = std::make_shared<ui::ScriptedDriver>();
        ui::set_driver(person);
        Print(nullptr, &log_, nullptr, preview, services());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(sawPreview, preview);
        EXPECT_TRUE(ownerHidden);
        // While printing: the "xml" file and its page, the template page (its own .tmp gone).
        ASSERT_EQ(filesDuring.size(), 3u);
        EXPECT_EQ(filesDuring[0].substr(0, 3), "PTP");
        EXPECT_EQ(fs::path(filesDuring[0]).extension(), ".html");
        EXPECT_EQ(filesDuring[1].substr(0, 3), "xml");
        // The page made from the "xml" file has the same name plus ".html".
        EXPECT_EQ(filesDuring[2], filesDuring[1] + ".html");
        EXPECT_NE(page.find("changed"), page.npos);
        EXPECT_NE(page.find("<html"), page.npos);
        EXPECT_NE(templateText.find("Audit Log Print Preview"), templateText.npos);
        EXPECT_NE(templateText.find("Signed by Dana"), templateText.npos);
        EXPECT_EQ(suggested, u"/out/log.pdf");
        // Once Print returns, the folder is empty in both modes.
        EXPECT_TRUE(files().empty());
        EXPECT_TRUE(person->message_boxes().empty());
    }
}

TEST_F(PrintFlow, FailuresAreToldAndCancelsAreNot) {
    BrowserStandIn engine(true);
    fail = true;
    auto person = std::make_shared<ui::ScriptedDriver>();
    ui::set_driver(person);
    Print(nullptr, &log_, nullptr, false, services());
    auto boxes = person->message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The reason from exec_print is set into the failure text between "could not be printed: " and
    // a final period.
    EXPECT_EQ(boxes[0].text, u"The audit log could not be printed: the printer is on fire.");
    EXPECT_TRUE(files().empty());

    // A canceled preparation: no print, no box, no file.
    for (int i = 0; i < 20; ++i)
        log_.AddEvent(ZEM::String(u"<event name=\"E\">some text</event>"), ZEM::String(u"2024-01-31 12:31:00.0+10:00"),
                      0);
    calls = 0;
    person = std::make_shared<ui::ScriptedDriver>();
    // When the window titled "Print Preview: Preparing..." appears the driver clicks in it as
    // scripted; no pending steps shows the window was shown, and no print call follows.
    person->add(ui::script::window_shown(u"Print Preview: Preparing..."), ui::script::click(2));
    ui::set_driver(person);
    Print(nullptr, &log_, nullptr, true, services());
    EXPECT_EQ(person->pending_steps(), 0u);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(person->message_boxes().empty());
    EXPECT_TRUE(files().empty());

    // Without a browser: the failure box, nothing printed, no file.
    BrowserStandIn none(false);
    person = std::make_shared<ui::ScriptedDriver>();
    ui::set_driver(person);
    Print(nullptr, &log_, nullptr, false, services());
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(person->message_boxes().size(), 1u);
    // This box comes from the window, with IEWindow's own text rather than the print failure text.
    EXPECT_EQ(person->message_boxes()[0].text, u"Failed to open window for printing");
    EXPECT_TRUE(files().empty());
}

}  // namespace
