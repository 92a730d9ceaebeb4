/*
 * Holds the signature-check logic that does not depend on the dialog. It builds check items from
 * the container's headers, entries and history, picks a provider for each item, submits each item
 * to a verification queue by kind, and copies back the state and texts the queue reports. From the
 * items it derives the status text of each row, a tally that decides whether the document is
 * acceptable, the summary line, the accepted-signature texts and the audit event. Texts that come
 * from the file or the server are escaped before they go into the event. The dialog calls these in
 * that order: build, match, submit, poll repeatedly, then tally and event.
 */
#include "zrv_client/signature_check.h"

#include <algorithm>
#include <array>

#include "framework/datetime.h"
#include "framework/exceptions.h"
#include "framework/format.h"
#include "framework/sigblob.h"
#include "framework/zem_string.h"
#include "platform/sys/codepage.h"

namespace ZRV {
namespace {

using ZEM::escape_xml;

// blob_summary stops at the first line that begins with this marker, so nothing after it reaches
// the event.
constexpr std::u16string_view kMarker = u"Signature begins next line:";
// Lines longer than this are cut to this many characters, and "..." is appended.
constexpr std::size_t kLongestSummaryLine = 300;

bool starts_with(std::u16string_view text, std::u16string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// to_string yields only ASCII digits and a sign, so widening each char to char16_t gives the same
// text.
std::u16string number(long n) {
    std::string s = std::to_string(n);
    return {s.begin(), s.end()};
}

// The time stamp as local time; empty when it is no time text.
std::u16string local_date(const std::u16string& stamp) {
    // An empty stamp is not parsed at all.
    if (stamp.empty()) return {};
    try {
        // The stamp is parsed as UTF-8. A stamp that does not parse throws XZEM, which is caught
        // below and yields an empty date.
        ZEM::DateTime t = ZEM::DateTime::from_text(sys::utf16_to_utf8(stamp).c_str());
        return sys::utf8_to_utf16(ZEM::DateTime::local(t.to_time_t()).display_text());
    } catch (const ZEM::XZEM&) {
        return {};
    }
}

// Takes over one reference: copies the text, then releases it. Null gives an empty string, so
// callers must pass only a string just returned to them.
std::u16string take(IZEMString* text) {
    if (!text) return {};
    std::u16string s(ZEM::String(text).view());
    text->Release();
    return s;
}

}  // namespace

// Only the results and the queue link are cleared. The id, kind, blobs, ranges and provider stay,
// so the same items can be checked again. The provider is chosen again by the caller.
void CheckItem::reset() {
    queue = -1;
    queueItem = -1;
    state = kCheckSearching;
    name.clear();
    login.clear();
    key.clear();
    purpose.clear();
    timeStamp.clear();
    message.clear();
    cookie.clear();
    date.clear();
}

std::vector<CheckItem> build_check_items(const std::vector<com::Ptr<IOpaqueSigBlob>>& headers,
                                         const std::vector<VerificationEntry>& entries,
                                         const std::vector<com::Ptr<IOpaqueSigBlob>>& history, bool settingsFile) {
    std::vector<CheckItem> items;
    // Headers and entries are paired by index up to the longer list, and the missing side stays
    // null. With 2 headers and 1 entry there are two consistency items, the second with no
    // external blob. The signing-key and signature items at index 1 also have no blob.
    const std::size_t n = std::max(headers.size(), entries.size());
    // The returned reference points into items and is valid only until the next emplace_back. Each
    // use below therefore finishes before the next add.
    auto add = [&items](std::u16string id, int kind) -> CheckItem& {
        CheckItem& item = items.emplace_back();
        item.id = std::move(id);
        item.kind = kind;
        return item;
    };
    if (!settingsFile)
        for (std::size_t i = 0; i < n; ++i) {
            CheckItem& item = add(u"CONSISTENCY", kConsistencyCheck);
            if (i < headers.size()) item.internal = headers[i];
            if (i < entries.size()) item.external = entries[i].blob;
        }
    for (std::size_t i = 0; i < n; ++i) {
        const VerificationEntry* entry = i < entries.size() ? &entries[i] : nullptr;
        add(u"SIGNING KEY", kSigningKeyCheck).external = entry ? entry->blob : nullptr;
        CheckItem& signature = add(u"SIGNATURE", kSignatureCheck);
        if (entry) {
            signature.external = entry->blob;
            signature.ranges = entry->ranges;
        }
    }
    // j-- > 0 counts down from size-1 to 0 without unsigned wrap-around. Names are 1-based, so a
    // history of 3 gives HISTORICAL 3, 2, 1.
    for (std::size_t j = history.size(); j-- > 0;)
        add(u"HISTORICAL " + number(static_cast<long>(j + 1)), kHistoricalCheck).internal = history[j];
    return items;
}

com::Ptr<ISignatureVerify> accepting_provider(const CheckItem& item,
                                              const std::vector<com::Ptr<ISignatureVerify>>& providers) {
    // Only an exact S_OK counts as acceptance; S_FALSE or any failure passes the item on to the
    // next provider. An unknown kind keeps E_FAIL, so no provider takes it and an empty pointer is
    // returned.
    for (const auto& p : providers) {
        HRESULT hr = E_FAIL;
        switch (item.kind) {
            case kSignatureCheck: hr = p->AcceptsVerification(item.external.get()); break;
            case kSigningKeyCheck: hr = p->AcceptsServerCheckExternal(item.external.get()); break;
            case kHistoricalCheck: hr = p->AcceptsServerCheckInternal(item.internal.get()); break;
            case kConsistencyCheck: hr = p->AcceptsCorrespondenceCheck(item.internal.get(), item.external.get()); break;
            default: break;
        }
        if (hr == S_OK) return p;
    }
    return {};
}

int submit(IVerificationQueue* queue, const CheckItem& item) {
    int id = -1;
    HRESULT hr = E_FAIL;
    switch (item.kind) {
        case kConsistencyCheck: hr = queue->AddCorrespondenceCheck(item.internal.get(), item.external.get(), &id); break;
        case kSigningKeyCheck: hr = queue->AddServerCheckExternal(item.external.get(), &id); break;
        case kSignatureCheck: hr = queue->AddVerification(item.external.get(), item.ranges.get(), &id); break;
        case kHistoricalCheck: hr = queue->AddServerCheckInternal(item.internal.get(), &id); break;
        default: break;
    }
    // A failed call gives -1 even if the queue wrote an id.
    return SUCCEEDED(hr) ? id : -1;
}

void poll(IVerificationQueue* queue, CheckItem& item) {
    int state = kCheckInvalid;
    com::Ptr<IVerificationStatus> status;
    // If the status cannot be fetched, the item keeps its previous state and texts.
    if (FAILED(queue->GetStatus(item.queueItem, &state, status.put())) || !status) return;
    item.state = state;
    IZEMString* t = nullptr;
    // Each getter gets a freshly nulled pointer. A getter that succeeds without writing then
    // yields an empty text instead of releasing the previous string again.
    auto text = [&t]() -> IZEMString** {
        t = nullptr;
        return &t;
    };
    item.name = SUCCEEDED(status->GetSignerName(text())) ? take(t) : std::u16string();
    item.login = SUCCEEDED(status->GetLogin(text())) ? take(t) : std::u16string();
    item.key = SUCCEEDED(status->GetCommonName(text())) ? take(t) : std::u16string();
    item.purpose = SUCCEEDED(status->GetPurpose(text())) ? take(t) : std::u16string();
    item.timeStamp = SUCCEEDED(status->GetTimeStamp(text())) ? take(t) : std::u16string();
    item.message = SUCCEEDED(status->GetText1(text())) ? take(t) : std::u16string();
    item.cookie = SUCCEEDED(status->GetText2(text())) ? take(t) : std::u16string();
    // The date is derived again on each poll, so it follows any change in the time stamp.
    item.date = local_date(item.timeStamp);
}

std::u16string state_text(const CheckItem& item, int progress) {
    auto with_message = [&item](std::u16string word) {
        if (!item.message.empty()) word.append(u"(").append(item.message).append(u")");
        return word;
    };
    // progress & 3 keeps any progress value in 0..3; progress 5 shows " +".
    static constexpr std::array<std::u16string_view, 4> kMarks = {u" -", u" +", u" |", u" x"};
    switch (item.state) {
        case kCheckInvalid: return u"Invalid";
        case kCheckSearching: return u"Searching...";
        // A passed item with message "x" reads "OK (x)". Without a message it reads "OK " with the
        // trailing space.
        case kCheckPassed: return with_message(u"OK ");
        case kCheckFailed: return with_message(u"Fail ");
        case kCheckWaiting: return u"Waiting...";
        case kCheckQueued: return u"Queued...";
        case kCheckChecking: return u"Checking" + std::u16string(kMarks[static_cast<std::size_t>(progress & 3)]);
        default: return {};
    }
}

CheckTally tally(const std::vector<CheckItem>& items, bool settingsFile) {
    std::array<int, 5> count{}, passed{};
    CheckTally t;
    for (const CheckItem& item : items) {
        // The kind is clamped into 0..4 so that an unexpected kind cannot index past the arrays.
        // Kind 0 is counted at index 0, which no rule reads.
        const auto k = static_cast<std::size_t>(std::clamp(item.kind, 0, 4));
        ++count[k];
        ++t.items;
        if (item.state == kCheckPassed) {
            ++passed[k];
            ++t.passed;
        } else if (item.state == kCheckFailed || item.state == kCheckInvalid) {
            ++t.failed;
        }
    }
    // An empty list counts as finished, since 0 + 0 == 0.
    t.finished = t.passed + t.failed == t.items;
    bool all = t.passed == t.items;
    // A settings file must have no consistency or historical items and at least one signature and
    // one signing-key item. Any other file needs consistency, signature and signing-key items, and
    // its historical items are optional but must still pass. An empty list is never acceptable.
    if (settingsFile)
        t.acceptable = all && count[kConsistencyCheck] == 0 && count[kHistoricalCheck] == 0 &&
                       count[kSignatureCheck] > 0 && count[kSigningKeyCheck] > 0;
    else
        t.acceptable = all && count[kConsistencyCheck] > 0 && count[kSignatureCheck] > 0 && count[kSigningKeyCheck] > 0;
    return t;
}

std::u16string summary_text(const CheckTally& t) {
    // The "in progress" text ends in two spaces so that it runs straight into the result sentence.
    std::u16string s = t.finished ? u"" : u"Signature checking in progress.  ";
    if (t.items == 0) return s + u"No signature information.";
    if (t.acceptable) return s + u"All signature checks are okay.";
    // When nothing failed but the result is not acceptable, the text is only the prefix, and it is
    // empty once finished. This happens, for example, when every check passed but no signature
    // item exists.
    switch (t.failed) {
        case 0: return s;
        case 1: return s + u"One signature check failed.";
        case 2: return s + u"Two signature checks failed.";
        case 3: return s + u"Three signature checks failed.";
        default: return s + number(t.failed) + u" signature checks failed.";
    }
}

std::u16string AcceptedSignature::text() const {
    return u"Last signer: " + signer + u"\nLast signed: " + signedTime + u"\nPurpose: " + purpose +
           u"\nHistorical Signatures: " + history + u"\n";
}

// Only passed items count. A later passed signature item overwrites an earlier one's texts, so the
// last one in list order is reported.
AcceptedSignature accepted_signature(const std::vector<CheckItem>& items) {
    AcceptedSignature a;
    int historical = 0;
    for (const CheckItem& item : items) {
        if (item.state != kCheckPassed) continue;
        if (item.kind == kSignatureCheck) {
            a.signer = item.name + u" (" + item.login + u")";
            a.signedTime = item.timeStamp;
            a.purpose = item.purpose;
        } else if (item.kind == kHistoricalCheck) {
            ++historical;
        }
    }
    // Two passed historical items give "OK (2)"; none gives "OK (none)".
    a.history = u"OK (" + (historical ? number(historical) : u"none") + u")";
    return a;
}

std::u16string blob_summary(IOpaqueSigBlob* blob) {
    std::optional<std::u16string> text = ZEM::blob_text(blob);
    // A blob with no readable text contributes nothing.
    if (!text) return {};
    std::u16string out;
    std::u16string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find(u'\n');
        std::u16string_view line = rest.substr(0, end);
        // The last line may lack a newline; rest then becomes empty and the loop ends after it.
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
        if (starts_with(line, kMarker)) break;
        if (line.empty() || starts_with(line, u"CertificateStore= ") || starts_with(line, u"CertificateEncodedX509= "))
            continue;
        std::u16string kept(line);
        // KeyID and Certificate lines are always kept whole. Any other line of 350 characters
        // becomes its first 300 characters followed by "...".
        if (!starts_with(line, u"KeyID= ") && !starts_with(line, u"Certificate= ") && kept.size() > kLongestSummaryLine)
            kept = kept.substr(0, kLongestSummaryLine) + u"...";
        out += kept + u"\n";
    }
    // Escaping is done once, after the cutting, so a cut can never split an escape sequence.
    return escape_xml(out);
}

std::u16string check_event_text(const std::vector<CheckItem>& items, std::u16string_view resultWord,
                                std::u16string_view accepted, int progress) {
    // Only a passed item reads "OK". Every other state, including one still running, reads "fail".
    auto verdict = [](const CheckItem& item) -> std::u16string { return item.state == kCheckPassed ? u"OK" : u"fail"; };
    std::u16string t = u"<event name=\"Signature Check: " + std::u16string(resultWord) + u"\">\n";
    t += u"<event-detail name=\"Summary\">\n";
    for (const CheckItem& item : items) t += item.id + u"\t" + verdict(item) + u"\n";
    t += u"</event-detail>\n";
    for (const CheckItem& item : items) {
        t += u"<event-detail name=\"" + item.id + u" (" + verdict(item) + u")\">\n";
        t += u"Check ID: " + item.id + u"\n";
        // The queue's texts come from the file and the server: escaped like the blobs.
        t += u"Status: " + escape_xml(state_text(item, progress)) + u"\n";
        if (!item.cookie.empty()) t += u"Cookie: " + escape_xml(item.cookie) + u"\n";
        t += u"\n";
        // An item gets an internal or external section only when it holds that blob.
        if (item.internal) t += u"Internal (expected) signature:\n\n" + blob_summary(item.internal.get()) + u"\n\n\n";
        if (item.external) t += u"External (actual) signature:\n\n" + blob_summary(item.external.get()) + u"\n\n\n";
        t += u"\n</event-detail>\n";
    }
    if (!accepted.empty())
        t += u"<event-detail name=\"Accepted Signature\">\n" + escape_xml(accepted) + u"\n</event-detail>";
    t += u"</event>";
    return t;
}

}  // namespace ZRV
