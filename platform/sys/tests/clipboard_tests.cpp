/*
 * Tests the clipboard and global-memory layer: who may open and close the clipboard, replacing
 * text, the errors when it is not open or a handle is bad, the lifetime of handles, lock counts
 * and the allocation limit. The addresses of owner_a and owner_b serve as two window identities.
 * The clipboard state is shared across tests, so each test closes what it opens.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/sys/clipboard.h"
#include "platform/sys/errors.h"

using namespace sys;

namespace {

int owner_a, owner_b;  // stand for two windows

// Returns a movable block holding the text and its terminator, unlocked again. Passing it to
// SetClipboardData hands it over.
HGLOBAL text_block(const std::u16string& text) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
    auto* p = static_cast<char16_t*>(GlobalLock(h));
    std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    GlobalUnlock(h);
    return h;
}

TEST(Clipboard, TextPutByOneOwnerIsWhatOthersRead) {
    ASSERT_TRUE(OpenClipboard(&owner_a));
    EXPECT_TRUE(OpenClipboard(&owner_a));  // the same owner again
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, text_block(u"first")) != nullptr, true);
    EXPECT_NE(SetClipboardData(CF_UNICODETEXT, text_block(u"second\r\n")), nullptr);  // replaces, freeing the first
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(clipboard_text(), u"second\r\n");
    EXPECT_EQ(GetClipboardOwner(), &owner_a);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
}

TEST(Clipboard, OpenByAnotherOwnerOrThreadIsRefused) {
    ASSERT_TRUE(OpenClipboard(&owner_a));
    EXPECT_FALSE(OpenClipboard(&owner_b));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    BOOL other = 1, closeOther = 1;
    // Another thread is refused even when it names the same owner, and it cannot close the
    // clipboard either.
    std::thread([&] {
        other = OpenClipboard(&owner_a);
        closeOther = CloseClipboard();
    }).join();
    EXPECT_FALSE(other);
    EXPECT_FALSE(closeOther);
    EXPECT_EQ(GetOpenClipboardWindow(), &owner_a);
    EXPECT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    EXPECT_TRUE(OpenClipboard(&owner_b));
    EXPECT_TRUE(CloseClipboard());
}

TEST(Clipboard, DataNeedsTheClipboardOpenAndALiveBlock) {
    HGLOBAL h = text_block(u"x");
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, h), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLIPBOARD_NOT_OPEN);
    // A null owner is accepted for opening.
    ASSERT_TRUE(OpenClipboard(nullptr));
    int notABlock = 0;
    // A pointer that did not come from GlobalAlloc is refused.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, &notABlock), nullptr);
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    CloseClipboard();
    // SetClipboardData refused h, so it still belongs to the test and must be freed here.
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalFree(h), h);  // freed already
    // A freed handle cannot be locked.
    EXPECT_EQ(GlobalLock(h), nullptr);
}

TEST(GlobalMemory, SizesLocksAndTheTestLimit) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 10u);
    EXPECT_NE(GlobalLock(h), nullptr);
    EXPECT_NE(GlobalLock(h), nullptr);
    EXPECT_TRUE(GlobalUnlock(h));   // still locked once
    EXPECT_FALSE(GlobalUnlock(h));  // unlocked now
    GlobalFree(h);
    // The limit is inclusive: 101 bytes fail and exactly 100 fit. It is set back to 0 before the
    // test ends.
    set_global_alloc_limit(100);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 101), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    HGLOBAL fits = GlobalAlloc(GMEM_MOVEABLE, 100);
    EXPECT_NE(fits, nullptr);
    GlobalFree(fits);
    set_global_alloc_limit(0);
}

}  // namespace
