/*
 * Tests the mapping from codes to message texts and the logging done when framework exceptions are
 * built. The BootLog fixture registers a host string table and sends captured stderr text into
 * log_ for each test, then undoes both in TearDown, so each test sees only its own log lines. The
 * tests cover texts for system, framework and unknown codes, and how a description joins its own
 * text with the code's text. They also check that each constructed exception writes one log line
 * while copies write none, and cover the exception thrown when a file cannot be created.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/exceptions.h"
#include "platform/sys/diag.h"
#include "platform/sys/errors.h"

using ZEM::String;
using ZEM::XZEM;

namespace {

// The host program's own strings, as the host registers them.
const sys::StringResource kHostStrings[] = {
    {0xE004, 0, u"A stored text in this PLOTA file is damaged."},
    {0xE005, 0, u"The file was written by a newer version of PLOTA."},
};

class BootLog : public ::testing::Test {
protected:
    void SetUp() override {
        // Registered under the executable's own module handle, with a count that matches the two
        // entries of kHostStrings. TearDown unregisters it, so no other test program state keeps
        // it.
        sys::register_string_table(sys::GetModuleHandleW(nullptr), kHostStrings, 2);
        // The previous sink is kept so TearDown can put it back. Captured text is appended to log_
        // as it arrives.
        prev_ = sys::set_stderr_capture([this](std::u16string_view t) { log_ += t; });
    }
    void TearDown() override {
        sys::set_stderr_capture(prev_);
        sys::unregister_string_table(sys::GetModuleHandleW(nullptr));
    }
    // Counts newline characters, so each complete log line counts once.
    int lines() const { return static_cast<int>(std::count(log_.begin(), log_.end(), u'\n')); }
    std::u16string log_;
    sys::TextSink prev_;
};

TEST_F(BootLog, TextsForCodes) {
    struct Case {
        std::uint32_t code;
        std::u16string_view text;
    } cases[] = {
        {0x80070005, u"Access is denied."},
        {static_cast<std::uint32_t>(E_FAIL), u"Unspecified error."},  // full stop appended
        {static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), u"There is not enough space on the disk."},
        {0xA0048203, u"A stored text in this Plotara file is damaged."},
        {static_cast<std::uint32_t>(STG_E_OLDDLL), u"The file was written by a newer version of Plotara."},
        {0xA004820A, u""},  // framework code without a host string
        {0xA0048210, u""},
        {0xA0048211, u""},
        {0xA004820F, u""},
        {0x80041234, u""},  // no system text
    };
    // std::hex makes a failing row report its code in hexadecimal, matching how the codes are
    // written in the table.
    for (const Case& c : cases) EXPECT_EQ(ZEM::message_for(c.code).view(), c.text) << std::hex << c.code;
}

TEST_F(BootLog, TextAndCodeCombine) {
    // For codes that have no text, such as these framework codes and 0, the description is only
    // the given text. With a failure code, the description is the given text, a newline, and the
    // code's system text.
    EXPECT_EQ(XZEM(String(u"Unknown time format"), 0xA0048210).description().view(), u"Unknown time format");
    EXPECT_EQ(XZEM(String(u"Cancelled"), 0xA0048211).description().view(), u"Cancelled");
    EXPECT_EQ(XZEM(String(u"Plain"), 0).description().view(), u"Plain");
    EXPECT_EQ(XZEM(String(u"Could not save"), 0x80070005).description().view(), u"Could not save\nAccess is denied.");
    // Built from a code alone, the description is just the code's text, and what() returns the
    // same text as narrow characters.
    XZEM e(0x80070005);
    EXPECT_EQ(e.description().view(), u"Access is denied.");
    EXPECT_EQ(e.code(), 0x80070005u);
    EXPECT_STREQ(e.what(), "Access is denied.");
}

// The throw writes exactly one line. Copying the caught exception and rethrowing with a bare throw
// add none. The rethrown object keeps its derived type, so the outer handler for
// StreamCompressorEOFException catches it.
TEST_F(BootLog, OneLinePerConstructedExceptionNoneForCopies) {
    try {
        try {
            throw ZEM::StreamCompressorEOFException(String(u"ReadBytes eof"), 0xA0048210);
        } catch (const XZEM& e) {
            EXPECT_EQ(lines(), 1);
            XZEM copy = e;
            (void)copy;
            throw;
        }
    } catch (const ZEM::StreamCompressorEOFException& e) {
        EXPECT_EQ(e.description().view(), u"ReadBytes eof");
    }
    // The derived exception still logs under the XZEM tag: the prefix, the tag, the description,
    // then a newline.
    EXPECT_EQ(log_, u"ZEMBOOTLOG: XZEM: ReadBytes eof\n");
}

TEST_F(BootLog, FailedFileCreationLogsTwiceAndThrowsLockBytesCreate) {
    // throw_lock_bytes_create reads the thread's last error, set here, and turns it into the code
    // and the system text of the exception it throws. The whole call writes two log lines.
    sys::SetLastError(ERROR_FILE_NOT_FOUND);
    try {
        ZEM::throw_lock_bytes_create();
    } catch (const ZEM::XLockBytesCreate& e) {
        EXPECT_EQ(e.hresult(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(e.description().view(), u"The system cannot find the file specified.");
    }
    EXPECT_EQ(lines(), 2);
    // Only the first 24 characters are compared, which are the log prefix and tag plus the start
    // of the system text.
    EXPECT_EQ(log_.substr(0, 24), u"ZEMBOOTLOG: XZEM: The sy");
}

}  // namespace
