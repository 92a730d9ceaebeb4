// The four checks against a scripted server, the dialog that shows them and
// its images.
#include <gtest/gtest.h>

#include "platform/sys/codepage.h"
#include "platform/ui/driver.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message.h"
#include "vettra/dialog.h"
#include "vettra/resource.h"
// Last: its POSIX headers define names the stand-ins' headers use.
#include "vettra/tests/script_server.h"

using namespace Vettra;
using namespace std::chrono_literals;
using vettra_test::Answer;
using vettra_test::line;
using vettra_test::ScriptServer;

namespace {

// Short names for the three row image ids the expectations use.
constexpr int kOk = resources::kPassed, kBad = resources::kFailed, kUnknown = resources::kNotDetermined;
// The text of rows that are not run because an earlier check went wrong.
const char* const kUnable = "Unable to check.";

// The local clock of every case: 2024-05-01 12:00:00 UTC.
TimeValue local_clock() {
    // A fixed local time, so that clock differences follow from the server's reply alone;
    // EXPECT_TRUE flags it if the text stops parsing.
    TimeValue t;
    EXPECT_TRUE(t.parse(u"2024-05-01T12:00:00Z"));
    return t;
}

// Settings against the script server on loopback: a fixed user, the fixed clock, a sleep that
// returns at once, and a 300 ms reply window so that unanswered requests end quickly.
CheckSettings settings_for(const ScriptServer& server) {
    CheckSettings s;
    s.server = {"127.0.0.1", std::to_string(server.port())};
    s.user = [] { return std::u16string(u"DOM\\ann"); };
    s.now = local_clock;
    s.sleep = [](std::chrono::milliseconds) {};
    s.reply_window = 300ms;
    return s;
}

struct Expected {
    int image;
    std::string text;
};

// Compares only as many rows as are expected, each under a trace naming its 1-based row.
void expect_rows(const Rows& rows, const std::vector<Expected>& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        EXPECT_EQ(sys::utf16_to_utf8(rows[i].text), expected[i].text);
        EXPECT_EQ(rows[i].image, expected[i].image);
    }
}

// Replies keyed by request code: 114 is the status request, 107 the time and 108 the user check,
// as ARequestPerCheckOnOneConnection shows.
const std::map<int, Answer> kHealthy = {
    {114, line("214 zrv-authd running: 1 users, 0 registered certificates")},
    {107, line("207 2024-05-01T12:00:00Z")},
    {108, line("208 2 registered certificates")},
};

// The healthy script with the answer to one request code replaced.
std::map<int, Answer> healthy_but(int code, Answer a) {
    std::map<int, Answer> s = kHealthy;
    s[code] = std::move(a);
    return s;
}

// Clock cases: a server at 11:58:45 against the local 12:00:00 makes the local clock 75 s fast,
// which fails; 10 s slow passes; "135900+0200" is 11:59:00 UTC, 60 s fast, which still passes, so
// the 60 s limit is inclusive. A month of 13 or an error code makes the clock row undetermined.
// When the status request fails, the clock and user rows are not checked.
TEST(Checks, RowsFromTheServersReplies) {
    const std::string ok1 = "127.0.0.1 is 127.0.0.1.", ok2 = "zrv-authd running: 1 users, 0 registered certificates";
    const std::string ok4 = "Yes, DOM\\ann has 2 registered certificates.";
    struct Case {
        const char* name;
        std::map<int, Answer> script;
        std::vector<Expected> rows;
    } cases[] = {
        {"all well",
         kHealthy,
         {{kOk, ok1}, {kOk, ok2}, {kOk, "Local clock consistent with server (exact match)."}, {kOk, ok4}}},
        {"server clock 75 s behind",
         healthy_but(107, line("207 2024-05-01T11:58:45Z")),
         {{kOk, ok1}, {kOk, ok2}, {kBad, "Local clock disagrees with server (75s fast)."}, {kOk, ok4}}},
        {"server clock 10 s ahead",
         healthy_but(107, line("207 2024-05-01T12:00:10Z")),
         {{kOk, ok1}, {kOk, ok2}, {kOk, "Local clock consistent with server (10s slow)."}, {kOk, ok4}}},
        {"60 s behind still agrees",
         healthy_but(107, line("207 20240501T135900+0200")),
         {{kOk, ok1}, {kOk, ok2}, {kOk, "Local clock consistent with server (60s fast)."}, {kOk, ok4}}},
        {"a time that does not parse",
         healthy_but(107, line("207 2024-13-01T12:00:00Z")),
         {{kOk, ok1}, {kOk, ok2}, {kUnknown, "Unexpected server response: 2024-13-01T12:00:00Z"}, {kOk, ok4}}},
        {"time refused",
         healthy_but(107, line("503 {storage}")),
         {{kOk, ok1}, {kOk, ok2}, {kUnknown, "Unexpected server response: {storage}"}, {kOk, ok4}}},
        {"no time reply",
         healthy_but(107, Answer{}),
         {{kOk, ok1}, {kOk, ok2}, {kUnknown, "Communication with server failed."}, {kOk, ok4}}},
        {"status never answered",
         healthy_but(114, Answer{}),
         {{kOk, ok1}, {kUnknown, "Communication with server failed."}, {kUnknown, kUnable}, {kUnknown, kUnable}}},
        {"status refused",
         healthy_but(114, line("500 {malformed request: x}")),
         {{kOk, ok1},
          {kUnknown, "Unexpected server response: {malformed request: x}"},
          {kUnknown, kUnable},
          {kUnknown, kUnable}}},
        {"lines without a number first",
         healthy_but(114, line("hello\n\n  \nnot yet\n214 zrv-authd running: 1 users, 0 registered certificates")),
         {{kOk, ok1}, {kOk, ok2}, {kOk, "Local clock consistent with server (exact match)."}, {kOk, ok4}}},
        {"unknown user",
         healthy_but(108, line("508 {unknown user}")),
         {{kOk, ok1},
          {kOk, ok2},
          {kOk, "Local clock consistent with server (exact match)."},
          {kBad, "DOM\\ann not in service configuration."}}},
        {"disabled user",
         healthy_but(108, line("508 {user disabled}")),
         {{kOk, ok1},
          {kOk, ok2},
          {kOk, "Local clock consistent with server (exact match)."},
          {kBad, "DOM\\ann is disabled in service configuration."}}},
        {"every certificate revoked",
         healthy_but(108, line("208 0 registered certificates")),
         {{kOk, ok1},
          {kOk, ok2},
          {kOk, "Local clock consistent with server (exact match)."},
          {kBad, "No, DOM\\ann has 0 registered certificates."}}},
        {"odd user reply",
         healthy_but(108, line("213 {x}")),
         {{kOk, ok1},
          {kOk, ok2},
          {kOk, "Local clock consistent with server (exact match)."},
          {kUnknown, "Unexpected server response: {x}"}}},
    };
    // Each case gets its own server, so the requests of one case cannot reach another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server(c.script);
        std::vector<int> shown;
        const Rows rows = run_checks(settings_for(server), [&](int row, const Row&) { shown.push_back(row); });
        expect_rows(rows, c.rows);
        // First every row reads "checking...", then each is written in order.
        EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3}));
    }
}

// The three requests must arrive in this order, each carrying its code; the user check also
// carries the user name.
TEST(Checks, ARequestPerCheckOnOneConnection) {
    ScriptServer server(kHealthy);
    run_checks(settings_for(server), [](int, const Row&) {});
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"[114] [status]", "[107] [time]", "[108] [checkuser] [DOM\\ann]"}));
}

// host_row alone: exactly one address passes, no address or more than one is undetermined, a name
// not found fails, and EAI_AGAIN's number (after its retries) gets the unexpected-error text.
TEST(Checks, TheHostNameRow) {
    struct Case {
        Resolution resolution;
        Expected row;
    } cases[] = {
        {{0, {"10.1.2.3"}}, {kOk, "zrv.example is 10.1.2.3."}},
        {{0, {"10.1.2.3", "10.1.2.4"}}, {kUnknown, "Unable to query DNS server (too many entries)."}},
        {{0, {}}, {kUnknown, "Unable to query DNS server (no entries)."}},
        {{kWsaHostNotFound, {}}, {kBad, "zrv.example couldn't be found."}},
        {{kWsaEinval, {}}, {kUnknown, "Unable to query DNS server (bad flags.)."}},
        {{kWsaEsocktnosupport, {}},
         {kUnknown, "Unable to query DNS server (the ai_socktype member is not supported)."}},
        {{kWsaEafnosupport, {}}, {kUnknown, "Unable to query DNS server (operation not supported on this machine)."}},
        {{kWsaNotInitialised, {}}, {kUnknown, "Unable to query DNS server (network not initialized)."}},
        {{kWsaTypeNotFound, {}}, {kUnknown, "Unable to query DNS server (unsupported servname parameter)."}},
        {{kWsaNoRecovery, {}}, {kUnknown, "Unable to query DNS server (nonrecoverable failure in name resolution)."}},
        {{kWsaTryAgain, {}}, {kUnknown, "Unable to query DNS server (unexpected error resolving zrv.example)."}},
    };
    for (const Case& c : cases) {
        const Row r = host_row("zrv.example", c.resolution);
        EXPECT_EQ(sys::utf16_to_utf8(r.text), c.row.text);
        EXPECT_EQ(r.image, c.row.image);
    }
    // The system's resolver: loopback by name and by number is one address.
    EXPECT_EQ(resolve_host("localhost").addresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(resolve_host("127.0.0.1").addresses, std::vector<std::string>{"127.0.0.1"});
}

// When the name check fails, the other three rows become "Unable to check." and no request reaches
// the server.
TEST(Checks, ANameWithTwoAddressesChecksNothingElse) {
    ScriptServer server(kHealthy);
    CheckSettings s = settings_for(server);
    s.resolve = [](const std::string&) { return Resolution{0, {"127.0.0.1", "127.0.0.2"}}; };
    expect_rows(run_checks(s, [](int, const Row&) {}), {{kUnknown, "Unable to query DNS server (too many entries)."},
                                                        {kUnknown, kUnable},
                                                        {kUnknown, kUnable},
                                                        {kUnknown, kUnable}});
    // An empty request list shows that no connection was used for the other rows.
    EXPECT_TRUE(server.requests().empty());
}

// Port 1 on loopback has nothing listening, so the service row fails and the two rows after it are
// not checked.
TEST(Checks, AServiceThatIsNotThere) {
    CheckSettings s;
    s.server = {"127.0.0.1", "1"};
    s.sleep = [](std::chrono::milliseconds) {};
    expect_rows(run_checks(s, [](int, const Row&) {}), {{kOk, "127.0.0.1 is 127.0.0.1."},
                                                        {kBad, "Service could not be contacted at 127.0.0.1."},
                                                        {kUnknown, kUnable},
                                                        {kUnknown, kUnable}});
    // Without settings_for the reply window keeps its 30 s default.
    EXPECT_EQ(CheckSettings{}.reply_window, 30s);
}

// The dialog: rows filled by the first paint, labels, version, the wait
// cursor, Refresh running the checks again, Exit ending it.
TEST(ChecklistDialog, FirstPaintRefreshAndExit) {
    // The server clock is 75 s behind, so the dialog's clock row shows a failure and its image
    // reads as a cross.
    ScriptServer server(healthy_but(107, line("207 2024-05-01T11:58:45Z")));
    ChecklistDialog dialog(settings_for(server));
    const ui::HWND h = dialog.create();
    ASSERT_TRUE(h);
    EXPECT_EQ(ui::window_text(h), u"Morvane ZRV Checklist");
    EXPECT_EQ(ui::window_text(ui::GetDlgItem(h, resources::kVersionText)), resources::kProductVersion);
    // create only posts the first paint, so no row has text before run_pending.
    EXPECT_EQ(dialog.rows()[0].text, u"");  // nothing has run before the first paint
    const std::size_t cursors = ui::cursor_history().size();
    // Counting cursors before the run lets the test look for the two changes refresh makes: the
    // wait cursor, then the previous one back.
    dialog.run_pending();
    const Rows rows = dialog.rows();
    expect_rows(rows, {{kOk, "127.0.0.1 is 127.0.0.1."},
                       {kOk, "zrv-authd running: 1 users, 0 registered certificates"},
                       {kBad, "Local clock disagrees with server (75s fast)."},
                       {kOk, "Yes, DOM\\ann has 2 registered certificates."}});
    EXPECT_EQ(dialog.label(0), u"127.0.0.1 exists:");
    EXPECT_EQ(dialog.label(1), u"ZRV Service Running:");
    EXPECT_EQ(dialog.label(2), u"Clock Synchronization OK:");
    EXPECT_EQ(dialog.label(3), u"Usercode Known to Server:");
    EXPECT_EQ(ui::window_text(ui::GetDlgItem(h, resources::kClockImage)), u"\u2717");
    const std::vector<ui::HCURSOR> history = ui::cursor_history();
    ASSERT_EQ(history.size(), cursors + 2);
    EXPECT_EQ(history[cursors], ui::LoadCursorW(nullptr, ui::IDC_WAIT));
    // A later paint only paints.
    ui::SendMessageW(h, ui::WM_PAINT, 0, 0);
    EXPECT_EQ(server.requests().size(), 3u);

    auto driver = std::make_shared<ui::ScriptedDriver>();
    // The scripted driver clicks Refresh when the dialog is shown, then Exit; Refresh adds three
    // more requests, six in all.
    driver->add(ui::script::window_shown(kCaption), ui::script::click(resources::kRefresh));
    driver->add(ui::script::window_shown(kCaption), ui::script::click(resources::kExit));
    ui::set_driver(driver);
    // run_modal returns the Exit button's id and leaves the window destroyed, as IsWindow confirms
    // below.
    EXPECT_EQ(dialog.run_modal(), resources::kExit);
    ui::set_driver(nullptr);
    EXPECT_TRUE(driver->failures().empty());
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_FALSE(ui::IsWindow(h));
}

// Each stored image is 16 x 15 pixels with one 256-entry palette index per pixel, and its disc and
// mark colours are counted to show the drawing is there.
TEST(Bitmaps, ThreeImagesOf16By15In256Colours) {
    struct Case {
        int id;
        Rgb disc, mark;
    } cases[] = {
        {kOk, {0, 170, 0}, {255, 255, 255}},
        {kBad, {220, 30, 30}, {110, 0, 0}},
        {kUnknown, {228, 228, 232}, {0, 0, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Bitmap b = stored_bitmap(c.id);
        ASSERT_EQ(b.width, 16);
        ASSERT_EQ(b.height, 15);
        ASSERT_EQ(b.indexes.size(), 16u * 15u);
        EXPECT_EQ(b.palette.size(), 256u);
        // Pixel (0,0) is background: stored images keep the neutral grey, while load_bitmap maps
        // it to the system's button face colour.
        EXPECT_EQ(b.pixel(0, 0), (Rgb{192, 192, 192}));  // the background, mapped when loaded
        int disc = 0, mark = 0;
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 16; ++x) {
                disc += b.pixel(x, y) == c.disc;
                mark += b.pixel(x, y) == c.mark;
            }
        EXPECT_GT(disc, 50);
        EXPECT_GE(mark, 8);
        const ui::COLORREF face = ui::GetSysColor(ui::COLOR_BTNFACE);
        EXPECT_EQ(load_bitmap(c.id).pixel(0, 0),
                  (Rgb{static_cast<std::uint8_t>(ui::GetRValue(face)), static_cast<std::uint8_t>(ui::GetGValue(face)),
                       static_cast<std::uint8_t>(ui::GetBValue(face))}));
        const std::vector<std::uint8_t> file = bmp_file(b);
        // A 14-byte file header, a 40-byte info header, 256 four-byte palette entries and 240
        // one-byte pixels: 1318 bytes. Each 16-byte row needs no padding.
        ASSERT_EQ(file.size(), 14u + 40u + 1024u + 16u * 15u);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        // Offset 18 is the info header's width and 22 its height, both after the 14-byte file
        // header; 28 is the bit count.
        EXPECT_EQ(file[18], 16);  // width
        EXPECT_EQ(file[22], 15);  // height, rows from the bottom
        EXPECT_EQ(file[28], 8);   // bits per pixel
    }
    // An id with no image gives an empty bitmap, and bmp_file turns that into no bytes, which
    // write_bitmap reports as a usage error.
    EXPECT_TRUE(stored_bitmap(141).empty());
    EXPECT_TRUE(bmp_file(stored_bitmap(141)).empty());
}

}  // namespace
