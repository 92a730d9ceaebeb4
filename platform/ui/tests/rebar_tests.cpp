/*
 * Checks the rebar procedure's band list: inserting at an index or at the end, reading a band back
 * into the caller's buffer, refusing a malformed structure, and having no bands once the rebar is
 * destroyed. It uses plain TEST without the UiTest fixture, so it destroys its own frame.
 */
#include <gtest/gtest.h>

#include "platform/ui/message.h"
#include "platform/ui/rebar.h"

using namespace ui;

TEST(Rebar, KeepsItsBandsInOrderAndAnswersWhatIsAsked) {
    HWND frame = CreateWindowExW(0, u"Frame", u"", 0, nullptr);
    HWND bar = CreateWindowExW(0, REBARCLASSNAMEW, u"", WS_CHILD, frame, 101, RebarWindowProc);
    HWND first = CreateWindowExW(0, u"Content", u"", WS_CHILD, bar, 1);
    HWND second = CreateWindowExW(0, u"Content", u"", WS_CHILD, bar, 2);
    REBARBANDINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = RBBIM_TEXT | RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_SIZE | RBBIM_IDEALSIZE | RBBIM_HEADERSIZE;
    info.lpText = u"Second";
    info.hwndChild = second;
    info.cyMinChild = 18;
    info.cx = 3000;
    info.cxIdeal = 1000;
    // Index -1 appends. The next insert goes to index 0, so the order ends up First, Second.
    EXPECT_EQ(SendMessageW(bar, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info)), TRUE);
    info.lpText = u"First";
    info.hwndChild = first;
    EXPECT_EQ(SendMessageW(bar, RB_INSERTBANDW, 0, reinterpret_cast<LPARAM>(&info)), TRUE);
    EXPECT_EQ(SendMessageW(bar, RB_GETBANDCOUNT, 0, 0), 2);

    // Four units hold three characters and the terminator, so "Second" reads back as "Sec".
    char16_t text[4];
    REBARBANDINFOW out{};
    out.cbSize = sizeof out;
    out.fMask = RBBIM_TEXT | RBBIM_CHILD | RBBIM_CHILDSIZE;
    out.lpText = text;
    out.cch = 4;
    EXPECT_EQ(SendMessageW(bar, RB_GETBANDINFOW, 1, reinterpret_cast<LPARAM>(&out)), TRUE);
    EXPECT_EQ(std::u16string(text), u"Sec") << "cut to the buffer";
    EXPECT_EQ(out.hwndChild, second);
    EXPECT_EQ(out.cyMinChild, 18u);
    // Index 2 lies past the two bands, so the call fails.
    EXPECT_EQ(SendMessageW(bar, RB_GETBANDINFOW, 2, reinterpret_cast<LPARAM>(&out)), FALSE);
    EXPECT_EQ(rebar_bands(bar)[0].text, u"First");

    // A malformed structure is refused; a destroyed rebar has no bands.
    REBARBANDINFOW small{};
    // A cbSize smaller than the structure makes the insert fail.
    small.cbSize = 4;
    EXPECT_EQ(SendMessageW(bar, RB_INSERTBANDW, 0, reinterpret_cast<LPARAM>(&small)), FALSE);
    // Destroying the frame also destroys its child rebar; rebar_bands on the dead handle then
    // returns an empty list.
    DestroyWindow(frame);
    EXPECT_TRUE(rebar_bands(bar).empty());
}
