// The verification queue: the checks of one document's signatures, worked
// off by two threads of their own while the ZRV client polls the items'
// states from its user-interface thread.
//
//   VerificationQueueStub   the front object the client holds; its last
//                           release shuts the queue down
//   VerificationQueue       the items (kept until the queue goes), their ids
//                           (from 0, never kStopMarker) and the workers
//   VerificationWorker      one thread with a FIFO of item ids; the first
//                           worker of a queue has an authorization agent and
//                           so takes server checks, the second has none
//   VerificationWorkerStub  the queue's hold on a worker; its last release
//                           hands the worker the stop marker
//   VerificationStatus      a copy of one item's state and texts
//
// Item states (VerificationState): 5 when added (0 at once when its
// signature text has no readable header; such an item is never processed),
// 6 while a worker checks it, then 2 passed, 3 failed or 0 with the
// exception's text (signature_verify.h gives each check's texts).
//
// Shutdown (the front object's last release) stops both threads at once: a
// running cryptographic check ends at its next piece and a server exchange
// at its next look (AuthAgent::set_cancel); the item being checked stays in
// state 6 and later items in 5. StopWhenDone instead lets every item already
// handed to a worker finish first.
//
// Locks and their order: the queue's item lock (items, counter, closing
// flag, document texts), then its worker-list lock (adding dispatches under
// the item lock), then a worker's FIFO lock; a worker's queue lock, then the
// queue's item lock. Shutdown detaches the workers after taking them off
// the list, outside the worker-list lock. Checks run with no lock held. Nothing throws out of the
// COM operations but std::bad_alloc.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "framework/network.h"
#include "framework/zem_string.h"
#include "interfaces/signature.h"
#include "platform/sys/owned_mutex.h"
#include "sigilant/auth_agent.h"
#include "sigilant/background_op.h"
#include "sigilant/manual_event.h"
#include "sigilant/signature_verify.h"

namespace Sigilant {

// The id that tells a worker to stop; no item has it.
inline constexpr int kStopMarker = -62178;
// A worker waiting for work wakes at least this often.
inline constexpr unsigned kWorkerWakeMs = 3000;

enum VerificationKind : int {
    kCorrespondenceCheck = 1,
    kServerCheckExternal = 2,
    kCryptographicCheck = 3,
    kServerCheckInternal = 4,
};

struct IVerificationQueueInternal;

// A queue's hold on a worker, and what the queue asks of it.
struct IVerificationWorker : IUnknown {
    static constexpr IID iid = make_guid("5C81D3E7-2A46-4B9F-8E15-7D3A9C6B2F05");
    using base = IUnknown;
    // Keeps `queue` (under the worker's queue lock), replacing the previous one.
    virtual HRESULT SetQueue(IVerificationQueueInternal* queue) = 0;
    // Forgets the queue, then stops the thread and waits for it to end.
    virtual HRESULT Detach() = 0;
    // S_OK when the worker takes items of that kind: correspondence and
    // cryptographic checks always, server checks only with an agent, the
    // stop marker always.
    virtual HRESULT Accepts(int id, int kind) = 0;
    virtual HRESULT Enqueue(int id) = 0;
    // Stops the thread and waits for it to end.
    virtual HRESULT Stop() = 0;
};

// What a worker needs of an item to check it.
struct ItemDetails {
    int kind = 0;
    com::Ptr<IOpaqueSigBlob> internal, external;
    com::Ptr<IFileRange> ranges;
    ZEM::String fileName, hash;
};

// What the workers ask of their queue. E_FAIL for an unknown id throughout.
struct IVerificationQueueInternal : IUnknown {
    static constexpr IID iid = make_guid("5C81D3E7-2A46-4B9F-8E15-7D3A9C6B2F06");
    using base = IUnknown;
    virtual HRESULT GetItemState(int id, int* state) = 0;
    // Sets the state and both result texts of every item with that id.
    virtual HRESULT SetItemResult(int id, int state, const ZEM::String& text1, const ZEM::String& text2) = 0;
    // E_FAIL when closing; else keeps the worker and gives it this queue.
    virtual HRESULT AddWorker(IVerificationWorker* worker) = 0;
    virtual HRESULT Shutdown() = 0;
    // E_FAIL when the item is claimed already.
    virtual HRESULT ClaimItem(int id, IVerificationWorker* worker) = 0;
    // E_FAIL unless that worker holds the claim.
    virtual HRESULT ReleaseItem(int id, IVerificationWorker* worker) = 0;
    virtual HRESULT GetItemDetails(int id, ItemDetails* details) = 0;
};

class VerificationQueue final : public com::Object<IVerificationQueue, IVerificationQueueInternal> {
public:
    // IVerificationQueue. Adding to a closing queue: E_FAIL; a null id: E_POINTER.
    HRESULT SetDocumentInfo(IZEMString* fileName, IZEMString* hash) override;
    HRESULT GetStatus(int id, int* state, IVerificationStatus** status) override;
    HRESULT AddVerification(IOpaqueSigBlob* signature, IFileRange* ranges, int* id) override;
    HRESULT AddServerCheckExternal(IOpaqueSigBlob* signature, int* id) override;
    HRESULT AddServerCheckInternal(IOpaqueSigBlob* signature, int* id) override;
    HRESULT AddCorrespondenceCheck(IOpaqueSigBlob* internal, IOpaqueSigBlob* external, int* id) override;
    HRESULT StopWhenDone() override;

    // IVerificationQueueInternal
    HRESULT GetItemState(int id, int* state) override;
    HRESULT SetItemResult(int id, int state, const ZEM::String& text1, const ZEM::String& text2) override;
    HRESULT AddWorker(IVerificationWorker* worker) override;
    HRESULT Shutdown() override;
    HRESULT ClaimItem(int id, IVerificationWorker* worker) override;
    HRESULT ReleaseItem(int id, IVerificationWorker* worker) override;
    HRESULT GetItemDetails(int id, ItemDetails* details) override;

private:
    struct Item {
        int id = 0;
        int kind = 0;
        int state = kVerifyQueued;
        com::Ptr<IOpaqueSigBlob> internal, external;
        com::Ptr<IFileRange> ranges;
        ZEM::String name, login, commonName, purpose, timeStamp, text1, text2;
        IVerificationWorker* claimedBy = nullptr;
    };

    HRESULT add(int kind, IOpaqueSigBlob* internal, IOpaqueSigBlob* external, IFileRange* ranges, int* id);
    // Hands the id to every worker that takes its kind.
    void dispatch(int id, int kind);
    Item* find_locked(int id);

    sys::OwnedMutex itemLock_;
    std::vector<Item> items_;
    int counter_ = 0;
    bool closing_ = false;
    ZEM::String fileName_, hash_;

    sys::OwnedMutex workerLock_;
    std::vector<com::Ptr<IVerificationWorker>> workers_;
};

class VerificationQueueStub final : public com::Object<IVerificationQueue> {
public:
    explicit VerificationQueueStub(com::Ptr<VerificationQueue> queue) : queue_(std::move(queue)) {}
    ~VerificationQueueStub() override;

    HRESULT SetDocumentInfo(IZEMString* fileName, IZEMString* hash) override;
    HRESULT GetStatus(int id, int* state, IVerificationStatus** status) override;
    HRESULT AddVerification(IOpaqueSigBlob* signature, IFileRange* ranges, int* id) override;
    HRESULT AddServerCheckExternal(IOpaqueSigBlob* signature, int* id) override;
    HRESULT AddServerCheckInternal(IOpaqueSigBlob* signature, int* id) override;
    HRESULT AddCorrespondenceCheck(IOpaqueSigBlob* internal, IOpaqueSigBlob* external, int* id) override;
    HRESULT StopWhenDone() override;

private:
    com::Ptr<VerificationQueue> queue_;
};

class VerificationWorker final : public BackgroundOp<IUnknown, IVerificationWorker, IIsCancelledCallback> {
public:
    // A worker, not yet started, with an agent talking to `agentAt` when given.
    explicit VerificationWorker(std::optional<Network::ServerLocation> agentAt);

    std::uint32_t Run() override;

    // IVerificationWorker
    HRESULT SetQueue(IVerificationQueueInternal* queue) override;
    HRESULT Detach() override;
    HRESULT Accepts(int id, int kind) override;
    HRESULT Enqueue(int id) override;
    HRESULT Stop() override { return BackgroundOpBase::Stop(); }

    // IIsCancelledCallback: S_OK once the stop request is set.
    HRESULT IsCancelled() override { return BackgroundOpBase::IsCancelled(); }

private:
    void process_one();
    // The item's check for its kind; any exception becomes state 0 with its text.
    CheckOutcome check(const ItemDetails& item);

    sys::OwnedMutex fifoLock_;
    std::deque<int> fifo_;
    ManualResetEvent work_;  // set while the FIFO holds ids: the semaphore of the ids in it

    sys::OwnedMutex queueLock_;
    com::Ptr<IVerificationQueueInternal> queue_;

    // Both used on the worker's thread only.
    com::Ptr<AuthAgent> agent_;
    std::optional<Network::ServerLocation> agentAt_;
};

class VerificationWorkerStub final : public com::Object<IVerificationWorker> {
public:
    explicit VerificationWorkerStub(com::Ptr<VerificationWorker> worker) : worker_(std::move(worker)) {}
    ~VerificationWorkerStub() override;

    HRESULT SetQueue(IVerificationQueueInternal* queue) override { return worker_->SetQueue(queue); }
    HRESULT Detach() override { return worker_->Detach(); }
    HRESULT Accepts(int id, int kind) override { return worker_->Accepts(id, kind); }
    HRESULT Enqueue(int id) override { return worker_->Enqueue(id); }
    HRESULT Stop() override { return worker_->Stop(); }

private:
    com::Ptr<VerificationWorker> worker_;
};

class VerificationStatus final : public com::Object<IVerificationStatus> {
public:
    VerificationStatus(int state, std::vector<ZEM::String> texts) : state_(state), texts_(std::move(texts)) {}

    HRESULT GetState(int* state) override;
    HRESULT GetSignerName(IZEMString** text) override { return text_at(0, text); }
    HRESULT GetLogin(IZEMString** text) override { return text_at(1, text); }
    HRESULT GetCommonName(IZEMString** text) override { return text_at(2, text); }
    HRESULT GetPurpose(IZEMString** text) override { return text_at(3, text); }
    HRESULT GetTimeStamp(IZEMString** text) override { return text_at(4, text); }
    HRESULT GetText1(IZEMString** text) override { return text_at(5, text); }
    HRESULT GetText2(IZEMString** text) override { return text_at(6, text); }

private:
    HRESULT text_at(std::size_t index, IZEMString** text) const;

    const int state_;
    const std::vector<ZEM::String> texts_;  // name, login, common name, purpose, time stamp, text 1, text 2
};

// What a front object is made of, for callers that watch the pieces (tests).
struct VerificationQueueParts {
    com::Ptr<VerificationQueue> queue;
    com::Ptr<VerificationWorker> withAgent, withoutAgent;
};

// A queue with its two workers started, the first with an agent talking to
// `where`; the front object the client holds.
com::Ptr<VerificationQueueStub> MakeVerificationQueue(const Network::ServerLocation& where,
                                                      VerificationQueueParts* parts = nullptr);

}  // namespace Sigilant
