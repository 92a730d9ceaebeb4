// The verification queue with its two worker threads: ids, states and
// snapshots, which worker takes which kind, claims, StopWhenDone letting the
// items finish, and releasing the queue cancelling the checks under way.
// Against real signatures and a real zrv-authd.
#include "sigilant/verification_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <streambuf>
#include <thread>

#include "framework/sigblob.h"
#include "platform/sys/codepage.h"
#include "sigilant/tests/authd_fixture.h"
#include "sigilant/tests/signing_fixture.h"
// Last: its POSIX headers define names the stand-ins' headers use.
#include "platform/net/tests/silent_peer.h"

namespace Sigilant {
namespace {

using fixtures::pki;
using fixtures::RangeList;
using fixtures::Ranges;
using fixtures::SignedDocument;
using fixtures::text_blob;

// A guard against a hang, not a measurement.
constexpr std::chrono::seconds kHang(60);

// Holds one item's status as read by status_of; state stays -1 and every text stays empty when
// GetStatus hands back no status object.
struct Snapshot {
    int state = -1;
    std::u16string name, login, commonName, purpose, timeStamp, text1, text2;
};
// Asks the queue for the item's state and status object together, then reads the state again
// through the object and expects both to agree, so a status object out of step with the queue
// shows up here; it then reads the seven texts in one loop.
Snapshot status_of(IVerificationQueue& queue, int id) {
    Snapshot s;
    com::Ptr<IVerificationStatus> status;
    int state = -1;
    EXPECT_EQ(queue.GetStatus(id, &state, status.put()), S_OK);
    if (!status) return s;
    EXPECT_EQ(status->GetState(&s.state), S_OK);
    EXPECT_EQ(s.state, state);
    // Pairs each text getter, as a member-function pointer, with the Snapshot field it fills, so
    // adding a text means adding one row rather than another copy of the call.
    const std::pair<HRESULT (IVerificationStatus::*)(IZEMString**), std::u16string*> texts[] = {
        {&IVerificationStatus::GetSignerName, &s.name},
        {&IVerificationStatus::GetLogin, &s.login},
        {&IVerificationStatus::GetCommonName, &s.commonName},
        {&IVerificationStatus::GetPurpose, &s.purpose},
        {&IVerificationStatus::GetTimeStamp, &s.timeStamp},
        {&IVerificationStatus::GetText1, &s.text1},
        {&IVerificationStatus::GetText2, &s.text2}};
    // Calls each getter through its member pointer; every getter is expected to succeed, including
    // for items that carry no text.
    for (const auto& [get, out] : texts) {
        IZEMString* text = nullptr;
        EXPECT_EQ((status.get()->*get)(&text), S_OK);
        *out = ZEM::String(text).view();
        // The text is read into the field first; only after that is the reference handed back by
        // the getter released, and only when one was returned.
        if (text) text->Release();
    }
    return s;
}

// Stream bytes that never end, slowly, like a document on a slow share;
// counts the streams that have begun reading.
class SlowBytes final : public std::streambuf {
public:
    // Both references are shared by every stream the test makes: the counter tells how many have
    // begun reading, and the event is set when the second one begins.
    explicit SlowBytes(std::atomic<int>& reading, ManualResetEvent& bothReading)
        : reading_(reading), bothReading_(bothReading) {}

protected:
    // The first refill of each stream counts it, and the stream that brings the count to 2 sets
    // bothReading, so the test knows both workers are inside a read. Every refill hands out the
    // same 4096 zero bytes again and never reports end of file.
    int_type underflow() override {
        if (!started_) {
            started_ = true;
            if (++reading_ == 2) bothReading_.set();
        }
        // One millisecond for every 4096 bytes: the 2^40-byte range of SlowRanges needs 2^28
        // refills, about 268000 seconds or some 74 hours, so the read ends only when the check is
        // cut off.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        setg(buffer_, buffer_, buffer_ + sizeof buffer_);
        return traits_type::to_int_type(buffer_[0]);
    }
    // Any seek succeeds at the offset asked for and moves nothing, since every position yields the
    // same zero bytes.
    pos_type seekoff(off_type off, std::ios_base::seekdir, std::ios_base::openmode) override { return off; }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override { return pos; }

private:
    std::atomic<int>& reading_;
    ManualResetEvent& bothReading_;
    bool started_ = false;
    char buffer_[4096] = {};
};

// A document as the queue sees it: one range from byte 0 to 2^40 over a SlowBytes stream. AddRange
// is refused with E_NOTIMPL.
class SlowRanges final : public com::Object<IFileRange> {
public:
    SlowRanges(std::atomic<int>& reading, ManualResetEvent& bothReading)
        : bytes_(reading, bothReading), in_(&bytes_), d_{{{0, std::int64_t{1} << 40}}, &in_} {}
    HRESULT GetRanges(FileRangeDescriptor** d) override {
        *d = &d_;
        return S_OK;
    }
    HRESULT AddRange(std::int64_t, std::int64_t) override { return E_NOTIMPL; }

private:
    SlowBytes bytes_;
    std::istream in_;
    FileRangeDescriptor d_;
};

// Each test runs against a real server; SetUp saves the signing key before anything signs, and
// MakeVerificationQueue fills parts_ with the queue and both workers while returning the front
// object the tests use.
class QueueTest : public fixtures::RealServer {
protected:
    void SetUp() override {
        RealServer::SetUp();
        fixtures::save_signing_key();
        front_ = MakeVerificationQueue(where(), &parts_);
    }
    // The front is released first, which shuts the queue down and stops both workers, while the
    // server is still up; parts_ is cleared next and the server stopped last.
    void TearDown() override {
        front_.reset();
        parts_ = {};
        RealServer::TearDown();
    }
    // Lets both workers work off what they hold, and waits until they have.
    void finish() {
        ASSERT_EQ(front_->StopWhenDone(), S_OK);
        EXPECT_TRUE(parts_.withAgent->WaitFinished(kHang));
        EXPECT_TRUE(parts_.withoutAgent->WaitFinished(kHang));
    }
    int add_verification(const std::u16string& text, const std::string& file, const RangeList& ranges) {
        int id = -1;
        // Returns -1 when AddVerification leaves the id unset.
        EXPECT_EQ(front_->AddVerification(text_blob(text).get(), com::make<Ranges>(file, ranges).get(), &id), S_OK);
        return id;
    }

    VerificationQueueParts parts_;
    com::Ptr<VerificationQueueStub> front_;
};

TEST_F(QueueTest, ItemsAreNumberedCheckedAndReported) {
    // 20000 bytes, all signed as one range from 0 to 19999; the header goes after them and is
    // signed too.
    const SignedDocument doc = fixtures::sign_document(std::string(20000, 'd'), {{0, 19999}});
    std::string changed = doc.file;
    // Changes a byte inside the signed range, so item 3 must fail the cryptographic check.
    changed[5] = 'x';
    // The external text is the internal one with "00 " appended; the correspondence check on that
    // pair is expected to pass.
    const com::Ptr<IOpaqueSigBlob> internal = text_blob(doc.text()), external = text_blob(doc.text() + u"00 "),
                                   unreadable = text_blob(u"no marker here");
    int ids[5] = {-1, -1, -1, -1, -1};
    ASSERT_EQ(front_->AddCorrespondenceCheck(internal.get(), external.get(), &ids[0]), S_OK);
    // Never processed: it would say "No corresponding external signature".
    ASSERT_EQ(front_->AddCorrespondenceCheck(unreadable.get(), nullptr, &ids[1]), S_OK);
    int state = -1;
    // Item 1 is already invalid when it is added, before any worker has run.
    EXPECT_EQ(front_->GetStatus(ids[1], &state, nullptr), S_OK);
    EXPECT_EQ(state, kVerifyInvalid);
    ids[2] = add_verification(doc.text(), doc.file, doc.ranges);
    ids[3] = add_verification(doc.text(), changed, doc.ranges);
    // Adds a range at bytes 90000 to 90001 that reading the stored file does not satisfy, so item
    // 4 ends invalid with "Error reading file" instead of failed.
    ids[4] = add_verification(doc.text(), doc.file, {{0, 19999}, {90000, 90001}});
    // Ids are handed out from 0, in the order items are added, whatever their kind.
    EXPECT_EQ(std::vector<int>(ids, ids + 5), (std::vector<int>{0, 1, 2, 3, 4}));

    com::Ptr<IVerificationStatus> none;
    // Unknown ids, negative ones and the stop marker all give E_FAIL, an invalid state and no
    // status object.
    for (int unknown : {5, -1, kStopMarker}) {
        state = -1;
        EXPECT_EQ(front_->GetStatus(unknown, &state, none.put()), E_FAIL);
        EXPECT_EQ(state, kVerifyInvalid);
        EXPECT_FALSE(none);
    }

    finish();
    const struct {
        int state;
        std::u16string_view text1;
    } expected[] = {
        {kVerifyPassed, u""},
        {kVerifyInvalid, u""},
        {kVerifyPassed, u""},
        {kVerifyFailed,
         u"the signature does not verify: the signed ranges, the header or the signature hex were changed"},
        {kVerifyInvalid, u"Error reading file"},
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Snapshot s = status_of(*front_, ids[i]);
        EXPECT_EQ(s.state, expected[i].state);
        EXPECT_EQ(s.text1, expected[i].text1);
        EXPECT_TRUE(s.text2.empty());
        // Item 1's text has no readable header, so it carries no signer fields.
        if (i == 1) {
            EXPECT_TRUE(s.name.empty());
            continue;
        }
        EXPECT_EQ(s.name, u"Ann Example");
        EXPECT_EQ(s.login, u"LAB\\ann");
        // The common name comes from the certificate, not from the header's "Ann Example".
        EXPECT_EQ(s.commonName, u"Alice Example");
        EXPECT_EQ(s.purpose, u"Approval");
        EXPECT_FALSE(s.timeStamp.empty());
    }
}

// The worker without the agent answers S_FALSE to both kinds of server check. Both workers take
// the other two kinds, both refuse kind 99, and both accept the stop marker so that each of them
// sees it.
TEST_F(QueueTest, ServerChecksGoToTheWorkerWithTheAgent) {
    const struct {
        int id, kind;
        HRESULT withAgent, withoutAgent;
    } cases[] = {
        {0, kCorrespondenceCheck, S_OK, S_OK},
        {0, kCryptographicCheck, S_OK, S_OK},
        {0, kServerCheckExternal, S_OK, S_FALSE},
        {0, kServerCheckInternal, S_OK, S_FALSE},
        {0, 99, S_FALSE, S_FALSE},
        {kStopMarker, 0, S_OK, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(parts_.withAgent->Accepts(c.id, c.kind), c.withAgent);
        EXPECT_EQ(parts_.withoutAgent->Accepts(c.id, c.kind), c.withoutAgent);
    }

    // A grant for this test's account yields the cookie; "mine" is signed by that account,
    // "theirs" by another login carrying the same cookie, which must not match the grant.
    const std::u16string cookie = fixtures::grant_signature(where());
    const com::Ptr<IOpaqueSigBlob> mine =
        text_blob(fixtures::signature_by(sys::utf8_to_utf16(fixtures::account()), cookie));
    const com::Ptr<IOpaqueSigBlob> theirs = text_blob(fixtures::signature_by(u"LAB\\mallory", cookie));
    // The document's name and hash are set before the server checks are added.
    ASSERT_EQ(front_->SetDocumentInfo(ZEM::String(u"/renamed.sigcht").rep(), ZEM::String(u"0123").rep()), S_OK);
    int ids[3];
    ASSERT_EQ(front_->AddServerCheckExternal(mine.get(), &ids[0]), S_OK);
    ASSERT_EQ(front_->AddServerCheckInternal(mine.get(), &ids[1]), S_OK);
    ASSERT_EQ(front_->AddServerCheckExternal(theirs.get(), &ids[2]), S_OK);
    finish();
    // Every server check reports where the server was found in its second text.
    const std::u16string server = u"ZRV Server is host '127.0.0.1', at port '" + sys::utf8_to_utf16(where().service) +
                                  u"', with resolved IP '127.0.0.1'.";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Snapshot s = status_of(*front_, ids[i]);
        EXPECT_EQ(s.state, i < 2 ? kVerifyPassed : kVerifyFailed) << sys::utf16_to_utf8(s.text1);
        // rfind at position 0 returns 0 only when text1 starts with the expected words.
        EXPECT_EQ(s.text1.rfind(i < 2 ? u"signature authorized by grant " : u"no matching grant", 0), 0u);
        EXPECT_EQ(s.text2, server);
    }
}

// A queue with no workers attached, so claims and results are driven by hand.
TEST(VerificationQueue, ClaimsDetailsAndClosing) {
    auto queue = com::make<VerificationQueue>();
    const com::Ptr<IOpaqueSigBlob> blob = text_blob(fixtures::signature_by(u"LAB\\ann"));
    ASSERT_EQ(queue->SetDocumentInfo(ZEM::String(u"/doc.sigcht").rep(), ZEM::String(u"abcd").rep()), S_OK);
    int id = -1;
    ASSERT_EQ(queue->AddServerCheckInternal(blob.get(), &id), S_OK);
    auto a = com::make<VerificationWorker>(std::nullopt), b = com::make<VerificationWorker>(std::nullopt);
    const struct {
        const char* what;
        HRESULT (VerificationQueue::*op)(int, IVerificationWorker*);
        int id;
        IVerificationWorker* worker;
        HRESULT expected;
    } steps[] = {
        {"a claims", &VerificationQueue::ClaimItem, id, a.get(), S_OK},
        {"b finds it claimed", &VerificationQueue::ClaimItem, id, b.get(), E_FAIL},
        {"b cannot release a's claim", &VerificationQueue::ReleaseItem, id, b.get(), E_FAIL},
        {"a releases", &VerificationQueue::ReleaseItem, id, a.get(), S_OK},
        {"a has nothing to release", &VerificationQueue::ReleaseItem, id, a.get(), E_FAIL},
        {"b claims", &VerificationQueue::ClaimItem, id, b.get(), S_OK},
        {"an unknown id", &VerificationQueue::ClaimItem, id + 1, a.get(), E_FAIL},
    };
    // The steps depend on one another in order: a claim is exclusive, only the claimer may
    // release, a second release fails, and an unknown id cannot be claimed.
    for (const auto& s : steps) EXPECT_EQ(((*queue).*s.op)(s.id, s.worker), s.expected) << s.what;

    ItemDetails details;
    ASSERT_EQ(queue->GetItemDetails(id, &details), S_OK);
    EXPECT_EQ(details.kind, kServerCheckInternal);
    EXPECT_EQ(details.internal.get(), blob.get());
    EXPECT_FALSE(details.external);
    EXPECT_EQ(details.fileName.view(), u"/doc.sigcht");
    EXPECT_EQ(details.hash.view(), u"abcd");
    EXPECT_EQ(queue->SetItemResult(id, kVerifyFailed, ZEM::String(u"one"), ZEM::String(u"two")), S_OK);
    int state = -1;
    EXPECT_EQ(queue->GetItemState(id, &state), S_OK);
    EXPECT_EQ(state, kVerifyFailed);
    EXPECT_EQ(queue->GetItemState(id + 1, &state), E_FAIL);
    EXPECT_EQ(queue->SetItemResult(id + 1, kVerifyFailed, {}, {}), E_FAIL);
    EXPECT_EQ(queue->GetItemDetails(id + 1, &details), E_FAIL);

    // The stub is made before Shutdown; once the queue is shut down, both new items and new
    // workers are refused.
    auto stub = com::make<VerificationWorkerStub>(a);
    ASSERT_EQ(queue->Shutdown(), S_OK);
    EXPECT_EQ(queue->AddServerCheckInternal(blob.get(), &id), E_FAIL);
    EXPECT_EQ(queue->AddWorker(stub.get()), E_FAIL);
}

// Three slow items with two workers: each worker takes one and stays in its read, so the third
// stays queued.
TEST_F(QueueTest, ReleasingTheQueueCancelsTheChecksUnderWay) {
    const SignedDocument doc = fixtures::sign_document(std::string(100, 'd'), {{0, 99}});
    const com::Ptr<IOpaqueSigBlob> signature = text_blob(doc.text());
    std::atomic<int> reading{0};
    ManualResetEvent bothReading;
    int ids[3];
    for (int& id : ids)
        ASSERT_EQ(front_->AddVerification(signature.get(), com::make<SlowRanges>(reading, bothReading).get(), &id),
                  S_OK);
    // Each worker is in a check that would read for hours.
    ASSERT_TRUE(bothReading.wait_for(kHang));
    // Keeps the queue itself alive past the front's release so that its item states can still be
    // read.
    com::Ptr<VerificationQueue> queue = parts_.queue;
    front_.reset();
    // Shutdown waited for both threads.
    EXPECT_TRUE(parts_.withAgent->IsFinished());
    EXPECT_TRUE(parts_.withoutAgent->IsFinished());
    int states[3];
    for (int i = 0; i < 3; ++i) ASSERT_EQ(queue->GetItemState(ids[i], &states[i]), S_OK);
    // The two under way were cut off (no outcome stored); the last was never begun.
    EXPECT_EQ(std::vector<int>(states, states + 3),
              (std::vector<int>{kVerifyChecking, kVerifyChecking, kVerifyQueued}));
    int id;
    // The released queue refuses new items.
    EXPECT_EQ(queue->AddCorrespondenceCheck(signature.get(), signature.get(), &id), E_FAIL);
}

// A server check connecting to a server that never answers: releasing the
// queue gives the connect up, as the document's check dialog closes.
TEST_F(QueueTest, ReleasingTheQueueGivesUpAConnectToASilentServer) {
    peer::SilentListener silent;
    ASSERT_TRUE(silent.silent());
    VerificationQueueParts parts;
    // Points a fresh queue at the silent listener rather than at the test server.
    com::Ptr<VerificationQueueStub> front = MakeVerificationQueue({"127.0.0.1", silent.service()}, &parts);
    const SignedDocument doc = fixtures::sign_document(std::string(100, 'd'), {{0, 99}});
    int id = -1;
    ASSERT_EQ(front->AddServerCheckExternal(text_blob(doc.text()).get(), &id), S_OK);
    int state = kVerifyQueued;
    const auto until = std::chrono::steady_clock::now() + kHang;
    // Polls every 20 ms, bounded by kHang, until a worker has taken the item and is trying to
    // connect.
    while (state != kVerifyChecking && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(parts.queue->GetItemState(id, &state), S_OK);
    }
    ASSERT_EQ(state, kVerifyChecking);
    // Released on a thread of its own: a release that waited for the system
    // to give the connect up (about two minutes) shows here as a hang.
    std::thread releasing([&front] { front.reset(); });
    // Both workers must finish well before the system's own connect timeout.
    EXPECT_TRUE(parts.withAgent->WaitFinished(kHang));
    EXPECT_TRUE(parts.withoutAgent->WaitFinished(kHang));
    releasing.join();
}

}  // namespace
}  // namespace Sigilant
