// The signature-status dialog against a provider whose queue checks on a
// thread of its own, as the real one does: the dialog polls, fills in the
// rows, keeps Continue disabled while a check fails, and Refresh starts over
// with a fresh queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "framework/sigblob.h"
#include "framework/zem_string.h"
#include "platform/ui/driver.h"
#include "tests/doubles/fake_verification.h"
#include "zrv_client/signature_check_dialog.h"

namespace ZRV {
namespace {

using namespace check_dialog_ids;

// Items are checked on the queue's thread; server checks fail while the
// server is "down".
class Queue final : public com::Object<IVerificationQueue> {
public:
    // serverUp_ decides only whether the two server checks pass; every other kind of check passes.
    explicit Queue(bool serverUp) : serverUp_(serverUp) {}
    // Joining here keeps the worker thread from outliving lock_ and items_, which it writes.
    ~Queue() override {
        if (worker_.joinable()) worker_.join();
    }
    HRESULT SetDocumentInfo(IZEMString*, IZEMString*) override { return S_OK; }
    // Under the lock, an out-of-range id yields state 0 and E_FAIL. Otherwise it reports the
    // item's current state and, when status is requested, a newly allocated FixedStatus made of
    // fixed signer fields plus the item's message.
    HRESULT GetStatus(int id, int* state, IVerificationStatus** status) override {
        std::lock_guard g(lock_);
        if (id < 0 || id >= static_cast<int>(items_.size())) {
            *state = 0;
            return E_FAIL;
        }
        *state = items_[static_cast<std::size_t>(id)].first;
        if (status)
            *status = new test_doubles::FixedStatus(*state, {u"Ann", u"ann", u"Ann's key", u"Approval",
                                                             u"2026-12-12 10:00:00.0+00:00",
                                                             items_[static_cast<std::size_t>(id)].second, u""});
        return S_OK;
    }
    HRESULT AddVerification(IOpaqueSigBlob*, IFileRange*, int* id) override { return add(true, id); }
    // Server checks pass only when this queue was created with the server up.
    HRESULT AddServerCheckExternal(IOpaqueSigBlob*, int* id) override { return add(serverUp_, id); }
    HRESULT AddServerCheckInternal(IOpaqueSigBlob*, int* id) override { return add(serverUp_, id); }
    HRESULT AddCorrespondenceCheck(IOpaqueSigBlob*, IOpaqueSigBlob*, int* id) override { return add(true, id); }
    HRESULT StopWhenDone() override { return S_OK; }

private:
    // The id handed back is the new item's index. Each item starts as kVerifyQueued, and its
    // eventual outcome is stored at the same index in outcomes_.
    HRESULT add(bool passes, int* id) {
        std::lock_guard g(lock_);
        *id = static_cast<int>(items_.size());
        items_.emplace_back(kVerifyQueued, u"");
        outcomes_.push_back(passes);
        // The joinable check starts one worker per queue, on the first add only.
        if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
        return S_OK;
    }
    // The worker waits 50 ms before taking the lock, so GetStatus reports Queued until then. It
    // then makes one pass that sets every item added so far to Passed, or to Failed with "network
    // error".
    void work() {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard g(lock_);
        for (std::size_t i = 0; i < items_.size(); ++i)
            items_[i] = outcomes_[i] ? std::pair<int, std::u16string>{kVerifyPassed, u""}
                                     : std::pair<int, std::u16string>{kVerifyFailed, u"network error"};
    }
    const bool serverUp_;
    std::mutex lock_;
    std::vector<std::pair<int, std::u16string>> items_;
    std::vector<bool> outcomes_;
    std::thread worker_;
};

// The first queue finds the server down; later ones find it back.
class Provider final : public com::Object<ISignatureVerify> {
public:
    HRESULT IsOurFormat(int, const void*) override { return S_OK; }
    // Post-increment means the first call sees 0 and gets a queue with the server down; every
    // later call gets one with it up.
    HRESULT CreateVerificationQueue(IVerificationQueue** queue) override {
        *queue = new Queue(queues++ > 0);
        return S_OK;
    }
    HRESULT CreateSigBlob(IOpaqueSigBlob** blob) override {
        *blob = new ZEM::OpaqueSigBlob;
        return S_OK;
    }
    HRESULT AcceptsVerification(IOpaqueSigBlob*) override { return S_OK; }
    HRESULT AcceptsServerCheckExternal(IOpaqueSigBlob*) override { return S_OK; }
    HRESULT AcceptsServerCheckInternal(IOpaqueSigBlob*) override { return S_OK; }
    HRESULT AcceptsCorrespondenceCheck(IOpaqueSigBlob*, IOpaqueSigBlob*) override { return S_OK; }
    // Atomic so the test can read the count with load() after the dialog has closed.
    std::atomic<int> queues{0};
};

// Wraps a new OpaqueSigBlob in com::Ptr through adopt and sets its text.
com::Ptr<IOpaqueSigBlob> blob(std::u16string_view text) {
    auto b = com::Ptr<IOpaqueSigBlob>::adopt(new ZEM::OpaqueSigBlob());
    ZEM::set_blob_text(b.get(), text);
    return b;
}

// The first queue fails its server checks, so the scripted driver clicks Refresh. The second queue
// passes everything, after which Continue must be enabled and is clicked.
TEST(SignatureCheckDialog, AFailedServerCheckHoldsContinueUntilRefreshFindsTheServerBack) {
    auto provider = com::make<Provider>();
    const std::vector<com::Ptr<IOpaqueSigBlob>> headers = {blob(u"Name= Ann\n")};
    const std::vector<VerificationEntry> entries = {{blob(u"Name= Ann\nSignature begins next line:\n00"), {}, {}}};
    SignatureCheckDlg dialog(build_check_items(headers, entries, {blob(u"Name= Ann\n")}, false),
                             {com::Ptr<ISignatureVerify>(provider.get())}, false, u"/data/d.sigcht", u"sum");
    using namespace ui::script;
    auto driver = std::make_shared<ui::ScriptedDriver>();
    // Each step pairs an expectation on a control of the "Signature Status" dialog with the action
    // to take once it holds.
    driver->add(control_text(u"Signature Status", kSummary, u"Two signature checks failed."), click(kRefresh))
        .add(control_text(u"Signature Status", kSummary, u"All signature checks are okay."), nothing())
        .add(control_enabled(u"Signature Status", kContinue), click(kContinue));
    // set_driver returns the driver it replaces, which is restored right after DoModal so that
    // later tests do not run against this script.
    auto previous = ui::set_driver(driver);
    EXPECT_EQ(dialog.DoModal(nullptr), kContinue);
    ui::set_driver(previous);
    // An empty failure list means every scripted step was met.
    EXPECT_EQ(driver->failures(), std::vector<std::string>{});
    // Exactly two queues: the dialog's first one and the one from Refresh.
    EXPECT_EQ(provider->queues.load(), 2);
    const std::u16string& event = dialog.event_text();
    // rfind with position 0 only matches at the start, so this checks that the event begins with
    // an OK summary listing the four rows in build order.
    EXPECT_EQ(event.rfind(u"<event name=\"Signature Check: OK\">\n<event-detail name=\"Summary\">\nCONSISTENCY\tOK\n"
                          u"SIGNING KEY\tOK\nSIGNATURE\tOK\nHISTORICAL 1\tOK\n</event-detail>\n",
                          0),
              0u)
        << std::string(event.begin(), event.end());
    // The accepted-signature details may sit anywhere in the event; the single passing historical
    // row shows as "OK (1)".
    EXPECT_NE(event.find(u"Last signer: Ann (ann)\nLast signed: 2026-12-12 10:00:00.0+00:00\nPurpose: Approval\n"
                         u"Historical Signatures: OK (1)\n"),
              std::u16string::npos);
    // The accepted signer is formatted as name followed by login in parentheses.
    EXPECT_EQ(dialog.accepted().signer, u"Ann (ann)");
}

}  // namespace
}  // namespace ZRV
