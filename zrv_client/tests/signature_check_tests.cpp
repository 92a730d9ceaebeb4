// The signature check's rows, tally, summary and audit event.
#include <gtest/gtest.h>

#include "framework/sigblob.h"
#include "zrv_client/signature_check.h"

namespace ZRV {
namespace {

// Fails the test if the text cannot be set, so later assertions never run on an empty blob.
com::Ptr<IOpaqueSigBlob> blob(std::u16string_view text) {
    auto b = com::Ptr<IOpaqueSigBlob>::adopt(new ZEM::OpaqueSigBlob());
    EXPECT_EQ(ZEM::set_blob_text(b.get(), text), S_OK);
    return b;
}

// Reduces the rows to their ids so that order and row kinds can be compared as one vector.
std::vector<std::u16string> ids(const std::vector<CheckItem>& items) {
    std::vector<std::u16string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

// For a data document (last argument false), one header and entry pair gives CONSISTENCY, SIGNING
// KEY and SIGNATURE. Two history blobs give HISTORICAL 2 and then HISTORICAL 1, so the last blob
// gets the higher number and comes first.
TEST(SignatureCheckItems, DataDocumentsCheckConsistencyKeysSignaturesAndHistoryNewestFirst) {
    const std::vector<com::Ptr<IOpaqueSigBlob>> headers = {blob(u"h0")};
    const std::vector<VerificationEntry> entries = {{blob(u"e0"), {}, {}}};
    const std::vector<com::Ptr<IOpaqueSigBlob>> history = {blob(u"old"), blob(u"newer")};
    const auto items = build_check_items(headers, entries, history, false);
    EXPECT_EQ(ids(items), (std::vector<std::u16string>{u"CONSISTENCY", u"SIGNING KEY", u"SIGNATURE", u"HISTORICAL 2",
                                                       u"HISTORICAL 1"}));
    // The consistency row pairs the header as internal with the entry's blob as external; the
    // signing-key row checks the entry's blob as external.
    EXPECT_EQ(items[0].internal.get(), headers[0].get());
    EXPECT_EQ(items[0].external.get(), entries[0].blob.get());
    EXPECT_EQ(items[1].external.get(), entries[0].blob.get());
    // items[3] is HISTORICAL 2, and it carries history[1], the last blob.
    EXPECT_EQ(items[3].internal.get(), history[1].get());
    // A settings file has no consistency rows; a missing entry leaves its rows without blob.
    const auto settings = build_check_items({blob(u"h0"), blob(u"h1")}, entries, {}, true);
    EXPECT_EQ(ids(settings),
              (std::vector<std::u16string>{u"SIGNING KEY", u"SIGNATURE", u"SIGNING KEY", u"SIGNATURE"}));
    EXPECT_TRUE(settings[1].external);
    EXPECT_FALSE(settings[3].external);
}

// Builds a row with the placeholder id "X" and only the fields the state and tally tests read.
CheckItem item(int kind, int state, std::u16string message = {}) {
    CheckItem i;
    i.id = u"X";
    i.kind = kind;
    i.state = state;
    i.message = std::move(message);
    return i;
}

// Passed reads "OK" with a trailing space, and Failed puts the message in parentheses. Checking
// ends in a spinner character chosen by progress: 0 gives '-' and 3 gives 'x'.
TEST(SignatureCheckItems, StateTexts) {
    struct Case {
        int state;
        std::u16string message;
        int progress;
        std::u16string text;
    } cases[] = {
        {kCheckInvalid, u"", 0, u"Invalid"},     {kCheckSearching, u"", 0, u"Searching..."},
        {kCheckPassed, u"", 0, u"OK "},           {kCheckFailed, u"timeout", 0, u"Fail (timeout)"},
        {kCheckWaiting, u"", 0, u"Waiting..."},  {kCheckQueued, u"", 0, u"Queued..."},
        {kCheckChecking, u"", 0, u"Checking -"}, {kCheckChecking, u"", 3, u"Checking x"},
    };
    for (const auto& c : cases) EXPECT_EQ(state_text(item(kSignatureCheck, c.state, c.message), c.progress), c.text);
}

// Queued and Checking rows count as in progress, and an Invalid row counts as failed. The failure
// count is spelled "One" for 1 but written as digits for 5. A complete set that is still
// unacceptable, such as a settings file with consistency or history rows or a data document
// without a signature row, gets an empty summary.
TEST(SignatureCheckItems, OnlyAWholePassedSetIsAcceptableAndTheSummarySaysWhy) {
    using V = std::vector<CheckItem>;
    auto all = [](int state) {
        return V{item(kConsistencyCheck, state), item(kSigningKeyCheck, state), item(kSignatureCheck, state)};
    };
    struct Case {
        const char* what;
        V items;
        bool settings;
        bool acceptable;
        std::u16string summary;
    } cases[] = {
        {"no items", {}, false, false, u"No signature information."},
        {"all passed", all(kCheckPassed), false, true, u"All signature checks are okay."},
        {"a settings file never has consistency rows", all(kCheckPassed), true, false, u""},
        {"settings file", {item(kSigningKeyCheck, kCheckPassed), item(kSignatureCheck, kCheckPassed)}, true, true,
         u"All signature checks are okay."},
        {"settings file with history",
         {item(kSigningKeyCheck, kCheckPassed), item(kSignatureCheck, kCheckPassed),
          item(kHistoricalCheck, kCheckPassed)},
         true, false, u""},
        {"data document without a signature row",
         {item(kConsistencyCheck, kCheckPassed), item(kSigningKeyCheck, kCheckPassed)}, false, false, u""},
        {"still checking", {item(kConsistencyCheck, kCheckPassed), item(kSignatureCheck, kCheckChecking)}, false,
         false, u"Signature checking in progress.  "},
        {"one failed", {item(kConsistencyCheck, kCheckFailed), item(kSignatureCheck, kCheckQueued)}, false, false,
         u"Signature checking in progress.  One signature check failed."},
        {"an invalid row counts as failed", {item(kSignatureCheck, kCheckInvalid)}, false, false,
         u"One signature check failed."},
        {"five failed", V(5, item(kSignatureCheck, kCheckFailed)), false, false, u"5 signature checks failed."},
    };
    // c.what names the failing case, because the summary alone repeats across cases.
    for (const auto& c : cases) {
        const CheckTally t = tally(c.items, c.settings);
        EXPECT_EQ(t.acceptable, c.acceptable) << c.what;
        EXPECT_EQ(summary_text(t), c.summary) << c.what;
    }
}

// Expects &, <, > and the double quote to be escaped. The CertificateStore line, the blank line
// and everything from the "Signature begins next line:" marker on, including the later Login line,
// are left out. The 407-character KeyID line stays whole, while the 409-character Purpose line is
// cut to its first 300 characters plus "...".
TEST(SignatureCheckEvent, SummariesKeepTheHeaderLinesEscapedAndLeaveOutTheBundlesAndTheSignature) {
    const std::u16string longLine = u"Purpose= " + std::u16string(400, u'p');
    const auto b = blob(u"Name= Ann <ann@x> & \"co\"\nCertificateStore= 30 82\n\nKeyID= " + std::u16string(400, u'k') +
                        u"\n" + longLine + u"\nSignature begins next line:\nab cd\nLogin= after\n");
    EXPECT_EQ(blob_summary(b.get()), u"Name= Ann &lt;ann@x&gt; &amp; &quot;co&quot;\nKeyID= " +
                                         std::u16string(400, u'k') + u"\n" + longLine.substr(0, 300) + u"...\n");
}

// A failed row shows as "fail" in the summary and detail headings and as "Fail (a&lt;b)" in its
// status, and its cookie's apostrophes become &apos;. Only the passing SIGNATURE row carries an
// external blob, and that blob appears summarised after the marker is removed. With the only
// historical row failed, accepted_signature reports the history as "OK (none)".
TEST(SignatureCheckEvent, TheWholeEventOfAContinuedCheck) {
    std::vector<CheckItem> items = {item(kSignatureCheck, kCheckPassed), item(kHistoricalCheck, kCheckFailed, u"a<b")};
    items[0].id = u"SIGNATURE";
    items[0].name = u"Ann";
    items[0].login = u"ann";
    items[0].purpose = u"Review & approval";
    items[0].timeStamp = u"2026-12-12 10:00:00.0+00:00";
    items[0].external = blob(u"Name= Ann\nSignature begins next line:\n00");
    items[1].id = u"HISTORICAL 1";
    items[1].cookie = u"ZRV Server is host 'h'";
    const AcceptedSignature a = accepted_signature(items);
    EXPECT_EQ(a.history, u"OK (none)");
    EXPECT_EQ(check_event_text(items, u"OK", a.text(), 0),
              u"<event name=\"Signature Check: OK\">\n"
              u"<event-detail name=\"Summary\">\nSIGNATURE\tOK\nHISTORICAL 1\tfail\n</event-detail>\n"
              u"<event-detail name=\"SIGNATURE (OK)\">\nCheck ID: SIGNATURE\nStatus: OK \n\n"
              u"External (actual) signature:\n\nName= Ann\n\n\n\n\n</event-detail>\n"
              u"<event-detail name=\"HISTORICAL 1 (fail)\">\nCheck ID: HISTORICAL 1\nStatus: Fail (a&lt;b)\n"
              u"Cookie: ZRV Server is host &apos;h&apos;\n\n\n</event-detail>\n"
              u"<event-detail name=\"Accepted Signature\">\nLast signer: Ann (ann)\nLast signed: 2026-12-12 "
              u"10:00:00.0+00:00\nPurpose: Review &amp; approval\nHistorical Signatures: OK (none)\n\n"
              u"</event-detail></event>");
}

}  // namespace
}  // namespace ZRV
