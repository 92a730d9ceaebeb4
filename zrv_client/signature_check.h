// The signature check of an opened container, apart from its dialog: the
// check items (one row each), what the verification queues report of them,
// the texts the rows, the summary and the audit event are made of, and the
// rule that decides whether the document may be used.
#pragma once

#include <string>
#include <vector>

#include "interfaces/signature.h"

namespace ZRV {

// One readable signature entry of the container, as collected when the
// document is made: its bytes in a blob (the recognising provider's own
// blob when one recognised it), that provider, and the bytes it covers.
struct VerificationEntry {
    com::Ptr<IOpaqueSigBlob> blob;
    com::Ptr<ISignatureVerify> provider;
    com::Ptr<IFileRange> ranges;
};

enum CheckKind : int { kConsistencyCheck = 1, kSigningKeyCheck = 2, kSignatureCheck = 3, kHistoricalCheck = 4 };

// The row states: the queue's (invalid, passed, failed, queued, checking)
// and the two the dialog sets before an item reaches a queue.
enum CheckState : int {
    kCheckInvalid = kVerifyInvalid,
    kCheckSearching = 1,
    kCheckPassed = kVerifyPassed,
    kCheckFailed = kVerifyFailed,
    kCheckWaiting = 4,
    kCheckQueued = kVerifyQueued,
    kCheckChecking = kVerifyChecking,
};

struct CheckItem {
    std::u16string id;  // "CONSISTENCY", "SIGNING KEY", "SIGNATURE", "HISTORICAL n"
    int kind = 0;
    com::Ptr<IOpaqueSigBlob> internal, external;
    com::Ptr<IFileRange> ranges;
    com::Ptr<ISignatureVerify> provider;
    int queue = -1;      // index of the provider's queue
    int queueItem = -1;  // the queue's id for the item
    int state = kCheckSearching;
    // As the queue reports them; cookie is the seventh text.
    std::u16string name, login, key, purpose, timeStamp, message, cookie;
    std::u16string date;  // the time stamp as local time, empty when it does not parse

    // Back to the start of a check: texts cleared, searching, not queued.
    void reset();
};

// The items in list order: a consistency item per signature (not for a
// settings file), a signing-key and a signature item per signature, then a
// historical item per history entry, newest first.
std::vector<CheckItem> build_check_items(const std::vector<com::Ptr<IOpaqueSigBlob>>& headers,
                                         const std::vector<VerificationEntry>& entries,
                                         const std::vector<com::Ptr<IOpaqueSigBlob>>& history, bool settingsFile);

// The first provider that accepts the item with the query for its kind.
com::Ptr<ISignatureVerify> accepting_provider(const CheckItem& item,
                                              const std::vector<com::Ptr<ISignatureVerify>>& providers);
// Hands the item to its queue by kind; the queue's id, or -1 when refused.
int submit(IVerificationQueue* queue, const CheckItem& item);
// Copies the queue's state and texts into the item.
void poll(IVerificationQueue* queue, CheckItem& item);

// "Invalid", "Searching...", "OK (message)", "Fail (message)", "Waiting...",
// "Queued...", "Checking" with the spinner mark of `progress` (0 to 3).
std::u16string state_text(const CheckItem& item, int progress);

struct CheckTally {
    int items = 0, passed = 0, failed = 0;
    bool finished = false, acceptable = false;
};
CheckTally tally(const std::vector<CheckItem>& items, bool settingsFile);
std::u16string summary_text(const CheckTally& tally);

// The accepted text of Continue and the texts it shows on the document.
struct AcceptedSignature {
    std::u16string signer, signedTime, purpose, history;
    std::u16string text() const;
};
AcceptedSignature accepted_signature(const std::vector<CheckItem>& items);

// A blob's text for the audit event: its header lines, the certificate
// bundles left out, long lines cut, escaped.
std::u16string blob_summary(IOpaqueSigBlob* blob);
// The whole "Signature Check: " event; `accepted` is empty unless continued.
std::u16string check_event_text(const std::vector<CheckItem>& items, std::u16string_view resultWord,
                                std::u16string_view accepted, int progress);

}  // namespace ZRV
