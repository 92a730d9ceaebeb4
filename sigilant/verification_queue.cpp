// The queue's operations (adding and dispatching, the workers' calls,
// shutdown), the front object, the worker's thread and the status snapshot.
#include "sigilant/verification_queue.h"

#include <cassert>
#include <exception>
#include <mutex>

#include "framework/exceptions.h"
#include "platform/sys/codepage.h"

namespace Sigilant {

// ---- Queue ------------------------------------------------------------------

VerificationQueue::Item* VerificationQueue::find_locked(int id) {
    // Linear scan that returns the first item with the id, or null. The pointer stays valid only
    // while the item lock is held and no push_back reallocates items_.
    itemLock_.assert_held();
    for (Item& item : items_)
        if (item.id == id) return &item;
    return nullptr;
}

// Both texts are converted before the lock is taken, so the lock covers only the two moves. Every
// later GetItemDetails copies these values into the worker's details.
HRESULT VerificationQueue::SetDocumentInfo(IZEMString* fileName, IZEMString* hash) {
    ZEM::String file(fileName), documentHash(hash);
    std::lock_guard g(itemLock_);
    fileName_ = std::move(file);
    hash_ = std::move(documentHash);
    return S_OK;
}

// *status is cleared first, so a failing call leaves no stale pointer. An unknown id still reports
// kVerifyInvalid through state. The snapshot copies the seven texts in the order text_at indexes
// them (0 name … 6 text2) and does not follow later changes.
HRESULT VerificationQueue::GetStatus(int id, int* state, IVerificationStatus** status) {
    if (status) *status = nullptr;
    std::lock_guard g(itemLock_);
    const Item* item = find_locked(id);
    if (state) *state = item ? item->state : kVerifyInvalid;
    if (!item) return E_FAIL;
    if (status)
        *status = com::make<VerificationStatus>(item->state,
                                                std::vector<ZEM::String>{item->name, item->login, item->commonName,
                                                                         item->purpose, item->timeStamp, item->text1,
                                                                         item->text2})
                      .detach();
    return S_OK;
}

// The signature goes in the external slot. check reads that slot for cryptographic and external
// server checks, and reads the internal slot for internal server checks.
HRESULT VerificationQueue::AddVerification(IOpaqueSigBlob* signature, IFileRange* ranges, int* id) {
    return add(kCryptographicCheck, nullptr, signature, ranges, id);
}

HRESULT VerificationQueue::AddServerCheckExternal(IOpaqueSigBlob* signature, int* id) {
    return add(kServerCheckExternal, nullptr, signature, nullptr, id);
}

HRESULT VerificationQueue::AddServerCheckInternal(IOpaqueSigBlob* signature, int* id) {
    return add(kServerCheckInternal, signature, nullptr, nullptr, id);
}

HRESULT VerificationQueue::AddCorrespondenceCheck(IOpaqueSigBlob* internal, IOpaqueSigBlob* external, int* id) {
    return add(kCorrespondenceCheck, internal, external, nullptr, id);
}

// Takes the item lock for the whole addition, including the dispatch, so the worker-list lock is
// always taken after it.
HRESULT VerificationQueue::add(int kind, IOpaqueSigBlob* internal, IOpaqueSigBlob* external, IFileRange* ranges,
                               int* id) {
    if (!id) return E_POINTER;
    std::lock_guard g(itemLock_);
    if (closing_) return E_FAIL;
    Item item;
    item.id = counter_;
    // kStopMarker is skipped. For example, when counter_ is -62178 the item gets -62177 and
    // counter_ becomes -62176, so no item can be mistaken for the stop signal.
    if (item.id == kStopMarker) item.id = kStopMarker + 1;
    // Wraps like the 32-bit counter it is, without signed overflow.
    counter_ = static_cast<int>(static_cast<std::uint32_t>(item.id) + 1u);
    item.kind = kind;
    item.internal = com::Ptr<IOpaqueSigBlob>(internal);
    item.external = com::Ptr<IOpaqueSigBlob>(external);
    item.ranges = com::Ptr<IFileRange>(ranges);
    // A correspondence check shows the internal copy's signer when there is one.
    if (std::optional<DisplayFields> shown = ReadDisplayFields(internal ? internal : external)) {
        item.name = shown->name;
        item.login = shown->login;
        item.commonName = shown->commonName;
        item.purpose = shown->purpose;
        item.timeStamp = shown->timeStamp;
    } else {
        item.state = kVerifyInvalid;
    }
    items_.push_back(std::move(item));
    *id = items_.back().id;
    // Dispatching under the item lock means a worker's ClaimItem, which needs that lock, cannot
    // see the id before the item is in items_.
    if (items_.back().state == kVerifyQueued) dispatch(*id, kind);
    return S_OK;
}

// Every accepting worker gets the id, so a correspondence or cryptographic check is queued on both
// workers. ClaimItem and the state check in process_one decide which one runs it.
void VerificationQueue::dispatch(int id, int kind) {
    std::lock_guard g(workerLock_);
    for (const com::Ptr<IVerificationWorker>& worker : workers_)
        if (worker->Accepts(id, kind) == S_OK) worker->Enqueue(id);
}

HRESULT VerificationQueue::StopWhenDone() {
    // The marker goes behind the ids already in each FIFO, so each worker finishes those first.
    // closing_ is left unset.
    dispatch(kStopMarker, 0);
    return S_OK;
}

HRESULT VerificationQueue::GetItemState(int id, int* state) {
    if (!state) return E_POINTER;
    std::lock_guard g(itemLock_);
    const Item* item = find_locked(id);
    if (!item) return E_FAIL;
    *state = item->state;
    return S_OK;
}

// Unlike find_locked, this updates every item carrying the id, and reports E_FAIL only when none
// matched.
HRESULT VerificationQueue::SetItemResult(int id, int state, const ZEM::String& text1, const ZEM::String& text2) {
    std::lock_guard g(itemLock_);
    bool found = false;
    for (Item& item : items_) {
        if (item.id != id) continue;
        item.state = state;
        item.text1 = text1;
        item.text2 = text2;
        found = true;
    }
    return found ? S_OK : E_FAIL;
}

HRESULT VerificationQueue::AddWorker(IVerificationWorker* worker) {
    if (!worker) return E_POINTER;
    {
        std::lock_guard g(itemLock_);
        // The item lock is dropped before the worker-list lock is taken, so the two are never
        // nested here. SetQueue then runs with neither held.
        if (closing_) return E_FAIL;
    }
    {
        std::lock_guard g(workerLock_);
        workers_.emplace_back(worker);
    }
    return worker->SetQueue(this);
}

HRESULT VerificationQueue::Shutdown() {
    {
        std::lock_guard g(itemLock_);
        // Set first, so any add or AddWorker from here on fails and no new id can reach a worker
        // being detached.
        closing_ = true;
    }
    dispatch(kStopMarker, 0);
    std::vector<com::Ptr<IVerificationWorker>> gone;
    {
        std::lock_guard g(workerLock_);
        // The list is taken out under the lock, so dispatch sees no workers from here on.
        gone.swap(workers_);
    }
    // Detached outside the worker-list lock: Detach waits for the worker's
    // thread, which takes its queue lock and then the item lock, and an add
    // holds the item lock while it takes the worker-list lock.
    for (const com::Ptr<IVerificationWorker>& worker : gone) worker->Detach();
    // Drops the queue's holds on the worker stubs after every worker's thread has ended.
    gone.clear();
    return S_OK;
}

HRESULT VerificationQueue::ClaimItem(int id, IVerificationWorker* worker) {
    std::lock_guard g(itemLock_);
    Item* item = find_locked(id);
    // At most one worker holds an item. The second worker to try gets E_FAIL and leaves the id.
    if (!item || item->claimedBy) return E_FAIL;
    item->claimedBy = worker;
    return S_OK;
}

HRESULT VerificationQueue::ReleaseItem(int id, IVerificationWorker* worker) {
    std::lock_guard g(itemLock_);
    Item* item = find_locked(id);
    // Requiring the exact claimant means a null or foreign worker can never clear another worker's
    // claim.
    if (!item || !worker || item->claimedBy != worker) return E_FAIL;
    item->claimedBy = nullptr;
    return S_OK;
}

HRESULT VerificationQueue::GetItemDetails(int id, ItemDetails* details) {
    if (!details) return E_POINTER;
    std::lock_guard g(itemLock_);
    const Item* item = find_locked(id);
    if (!item) return E_FAIL;
    *details = ItemDetails{item->kind, item->internal, item->external, item->ranges, fileName_, hash_};
    return S_OK;
}

// ---- Front object -----------------------------------------------------------

VerificationQueueStub::~VerificationQueueStub() { queue_->Shutdown(); }

// Each forwards to the queue unchanged. The front object adds only the shutdown in its destructor.
HRESULT VerificationQueueStub::SetDocumentInfo(IZEMString* fileName, IZEMString* hash) {
    return queue_->SetDocumentInfo(fileName, hash);
}
HRESULT VerificationQueueStub::GetStatus(int id, int* state, IVerificationStatus** status) {
    return queue_->GetStatus(id, state, status);
}
HRESULT VerificationQueueStub::AddVerification(IOpaqueSigBlob* signature, IFileRange* ranges, int* id) {
    return queue_->AddVerification(signature, ranges, id);
}
HRESULT VerificationQueueStub::AddServerCheckExternal(IOpaqueSigBlob* signature, int* id) {
    return queue_->AddServerCheckExternal(signature, id);
}
HRESULT VerificationQueueStub::AddServerCheckInternal(IOpaqueSigBlob* signature, int* id) {
    return queue_->AddServerCheckInternal(signature, id);
}
HRESULT VerificationQueueStub::AddCorrespondenceCheck(IOpaqueSigBlob* internal, IOpaqueSigBlob* external, int* id) {
    return queue_->AddCorrespondenceCheck(internal, external, id);
}
HRESULT VerificationQueueStub::StopWhenDone() { return queue_->StopWhenDone(); }

// ---- Worker -----------------------------------------------------------------

VerificationWorker::VerificationWorker(std::optional<Network::ServerLocation> agentAt) : agentAt_(std::move(agentAt)) {
    // Without a location there is no agent, so Accepts refuses both server-check kinds for this
    // worker.
    if (!agentAt_) return;
    agent_ = com::make<AuthAgent>(*agentAt_);
    // A worker that is told to stop does not wait for a slow server's reply.
    agent_->set_cancel([this] { return IsStopRequested(); });
}

HRESULT VerificationWorker::SetQueue(IVerificationQueueInternal* queue) {
    com::Ptr<IVerificationQueueInternal> fresh(queue);
    std::lock_guard g(queueLock_);
    std::swap(queue_, fresh);  // the old queue is released outside the lock
    return S_OK;
}

HRESULT VerificationWorker::Detach() {
    // The queue is forgotten before Stop waits, so a check that finishes during the wait finds
    // queue_ null and writes nothing. The item then stays in state 6.
    SetQueue(nullptr);
    return Stop();
}

HRESULT VerificationWorker::Accepts(int id, int kind) {
    if (id == kStopMarker || kind == kCorrespondenceCheck || kind == kCryptographicCheck) return S_OK;
    return (kind == kServerCheckExternal || kind == kServerCheckInternal) && agent_ ? S_OK : S_FALSE;
}

HRESULT VerificationWorker::Enqueue(int id) {
    std::lock_guard g(fifoLock_);
    fifo_.push_back(id);
    // Set under the FIFO lock, the same lock process_one resets it under, so a reset cannot
    // swallow this id.
    work_.set();
    return S_OK;
}

std::uint32_t VerificationWorker::Run() {
    for (;;) {
        // The loop ends only when WaitForStopOr returns true. A time-out or a set event leads to
        // process_one.
        if (WaitForStopOr(work_, std::chrono::milliseconds(kWorkerWakeMs))) break;
        process_one();
    }
    if (agent_) agent_->Disconnect();
    return S_OK;
}

void VerificationWorker::process_one() {
    int id;
    {
        std::lock_guard g(fifoLock_);
        if (fifo_.empty()) return;  // woken by the time-out
        id = fifo_.front();
        fifo_.pop_front();
        // Reset only once the FIFO is empty, so the event stays set while ids remain.
        if (fifo_.empty()) work_.reset();
    }
    if (id == kStopMarker) {
        // Ids behind the marker are never taken, because the next wait in Run ends the loop.
        RequestStop();
        if (agent_) agent_->Disconnect();
        return;
    }
    ItemDetails item;
    {
        // Holding the queue lock from claim to details keeps Detach's SetQueue waiting, so the
        // queue cannot vanish mid-sequence.
        std::lock_guard g(queueLock_);
        if (!queue_) return;
        // The other worker has it, or had it.
        if (queue_->ClaimItem(id, this) != S_OK) return;
        int state = kVerifyInvalid;
        // This covers a check already done by the other worker. For example, id 4 queued on both
        // workers: A claims it, sets 2 and releases it; B then claims it, reads 2, releases it and
        // skips.
        if (queue_->GetItemState(id, &state) != S_OK || state != kVerifyQueued) {
            queue_->ReleaseItem(id, this);
            return;
        }
        // Marked as checking before the lock is released, so GetStatus shows 6 for the whole
        // check.
        queue_->SetItemResult(id, kVerifyChecking, {}, {});
        if (queue_->GetItemDetails(id, &item) != S_OK) {
            queue_->ReleaseItem(id, this);
            return;
        }
    }
    // No lock is held here, so Detach can proceed and the cancel callback can end the check.
    const CheckOutcome outcome = check(item);
    std::lock_guard g(queueLock_);
    if (!queue_) return;  // detached meanwhile: nobody reads the outcome
    queue_->SetItemResult(id, outcome.state, outcome.text1, outcome.text2);
    // The result is written before the claim is released, so a later claimant sees the final state
    // rather than 5.
    queue_->ReleaseItem(id, this);
}

CheckOutcome VerificationWorker::check(const ItemDetails& item) {
    try {
        switch (item.kind) {
            case kCorrespondenceCheck: return CheckCorrespondence(item.internal.get(), item.external.get());
            case kCryptographicCheck: return CheckCryptographic(item.external.get(), item.ranges.get(), this);
            case kServerCheckExternal:
            case kServerCheckInternal:
                // Accepts hands server checks only to a worker with an agent.
                if (agent_)
                    return CheckWithServer(*agent_, *agentAt_, item.fileName, item.hash,
                                           item.kind == kServerCheckExternal ? item.external.get()
                                                                             : item.internal.get());
                // Reached only by a server check on a worker without an agent, which then gets
                // "Unknown format".
                break;
            default: break;
        }
        return {kVerifyInvalid, ZEM::String(u"Unknown format"), {}};
    } catch (const ZEM::XZEM& e) {
        return {kVerifyInvalid, e.description(), {}};
    } catch (const std::exception& e) {
        return {kVerifyInvalid, ZEM::String(sys::utf8_to_utf16(e.what())), {}};
    }
}

// The worker's thread ends when it reaches this marker, after the ids already in its FIFO.
VerificationWorkerStub::~VerificationWorkerStub() { worker_->Enqueue(kStopMarker); }

// ---- Status snapshot --------------------------------------------------------

HRESULT VerificationStatus::GetState(int* state) {
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT VerificationStatus::text_at(std::size_t index, IZEMString** text) const {
    // at throws std::out_of_range for an index past the texts. The getters use 0–6, matching the
    // seven texts GetStatus builds.
    if (!text) return E_POINTER;
    *text = texts_.at(index).interface_ref();
    return S_OK;
}

// ---- Making one -------------------------------------------------------------

com::Ptr<VerificationQueueStub> MakeVerificationQueue(const Network::ServerLocation& where,
                                                      VerificationQueueParts* parts) {
    auto queue = com::make<VerificationQueue>();
    // The first worker has an agent at `where` and takes server checks; the second has none.
    const com::Ptr<VerificationWorker> made[] = {com::make<VerificationWorker>(where),
                                                 com::make<VerificationWorker>(std::nullopt)};
    for (const com::Ptr<VerificationWorker>& worker : made) {
        auto stub = com::make<VerificationWorkerStub>(worker);
        // The queue holds each worker through its stub, whose last release sends the stop marker.
        [[maybe_unused]] const HRESULT added = queue->AddWorker(stub.get());
        assert(added == S_OK && "a new queue is not closing");
        // A worker whose thread cannot start leaves its items to the other.
        if (worker->Start() != S_OK) ZEM::boot_log(u"A verification worker's thread could not start.");
    }
    // The parts expose the workers directly, bypassing their stubs.
    if (parts) *parts = VerificationQueueParts{queue, made[0], made[1]};
    return com::make<VerificationQueueStub>(queue);
}

}  // namespace Sigilant
