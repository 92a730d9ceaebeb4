/*
 * Implements the modal signature status dialog on top of the check logic. SignatureCheckDlg owns a
 * State that holds the items, the providers, one queue slot per provider and the window handle.
 * DoModal creates the window from a template, adds the list view, places the controls and calls
 * build, which inserts one row per item and then start. start matches the items to providers,
 * creates the queues, submits the items and starts a timer. Each tick then polls the queues,
 * redraws the rows and updates the summary and the Continue button until every item has finished.
 * Continue, Abort, Open as Non-ZRV and closing the window all end through one path that records
 * the accepted signature and the audit event.
 */
#include "zrv_client/signature_check_dialog.h"

#include "framework/hxf.h"
#include "framework/zem_string.h"
#include "platform/ui/input.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "platform/ui/progress.h"

namespace ZRV {
namespace {

using namespace check_dialog_ids;

// Fixed pixel size of the dialog; DoModal places every control from these two values.
constexpr int kWidth = 700, kHeight = 330;
enum Column { kIdColumn, kNameColumn, kKeyColumn, kPurposeColumn, kDateColumn, kValidityColumn };

// Sets one sub-item's text through LVM_SETITEMTEXTW; the string has to live only for the duration
// of the call.
void set_cell(ui::HWND list, int row, int column, const std::u16string& text) {
    ui::LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<char16_t*>(text.c_str());
    ui::SendMessageW(list, ui::LVM_SETITEMTEXTW, static_cast<ui::WPARAM>(row), reinterpret_cast<ui::LPARAM>(&item));
}

// Wraps a UTF-16 string as a ZEM::String so its rep can be handed to SetDocumentInfo.
ZEM::String zem(const std::u16string& text) { return ZEM::String(std::u16string_view(text)); }

}  // namespace

struct SignatureCheckDlg::State {
    std::vector<CheckItem> items;
    std::vector<com::Ptr<ISignatureVerify>> providers;
    // Index-aligned with providers. A queue that could not be made leaves an empty slot, so an
    // item's queue index still reaches its own provider's slot.
    std::vector<com::Ptr<IVerificationQueue>> queues;  // one per provider, by index
    bool settingsFile = false;
    std::u16string fileName, fileHash;
    ui::HWND hwnd = nullptr;
    int progress = 0;
    // Scrolls to the first failure once per start, so later ticks do not keep pulling the list
    // back to it.
    bool scrolledToFailure = false;
    std::u16string summary;
    // Tracks whether the timer is running, so it is stopped and the busy state cleared only once.
    bool timing = false;

    ui::HWND item(int id) const { return ui::GetDlgItem(hwnd, id); }

    void release_queues() {
        // Each queue stops its workers as its last reference goes.
        queues.clear();
    }

    void build() {
        ui::HWND list = item(kList);
        ui::SendMessageW(list, ui::LVM_SETEXTENDEDLISTVIEWSTYLE, 0, 0x420);
        ui::append_list_columns(list, {{u"ID", 80},
                                       {u"Name", 120},
                                       {u"Key/Certificate", 120},
                                       {u"Purpose", 60},
                                       {u"Date", 140},
                                       {u"Validity", 150}});
        for (std::size_t i = 0; i < items.size(); ++i) {
            ui::LVITEMW row{};
            row.mask = ui::LVIF_TEXT;
            row.iItem = static_cast<int>(i);
            row.pszText = const_cast<char16_t*>(items[i].id.c_str());
            ui::SendMessageW(list, ui::LVM_INSERTITEMW, 0, reinterpret_cast<ui::LPARAM>(&row));
        }
        // The range is the item count; the position is set later to the number of finished items.
        ui::SendMessageW(item(kProgress), ui::PBM_SETRANGE32, 0, static_cast<ui::LPARAM>(items.size()));
        start();
    }

    void start() {
        // Queues from an earlier run are dropped first, and every item is reset before it is
        // matched again.
        release_queues();
        for (CheckItem& i : items) i.reset();
        scrolledToFailure = false;
        // Each item goes to the first provider that takes it.
        for (CheckItem& i : items) {
            i.provider = accepting_provider(i, providers);
            if (i.provider) {
                i.state = kCheckWaiting;
            } else {
                // An item no provider accepts fails at once. It then counts as finished and
                // failed, and the document cannot become acceptable.
                i.state = kCheckFailed;
                i.message = u"Unrecognized";
            }
        }
        for (std::size_t p = 0; p < providers.size(); ++p) {
            com::Ptr<IVerificationQueue> queue;
            // A queue that cannot take the document's texts would check the server without them.
            if (FAILED(providers[p]->CreateVerificationQueue(queue.put())) || !queue ||
                FAILED(queue->SetDocumentInfo(zem(fileName).rep(), zem(fileHash).rep()))) {
                // The empty slot keeps the indexes aligned. That provider's items keep queue -1,
                // are never polled, and stay Waiting until the next Refresh.
                queues.emplace_back();
                continue;
            }
            for (CheckItem& i : items) {
                if (i.provider.get() != providers[p].get()) continue;
                const int id = submit(queue.get(), i);
                if (id < 0) continue;  // refused: the item stays waiting; Refresh tries again
                i.queue = static_cast<int>(p);
                i.queueItem = id;
            }
            queues.push_back(std::move(queue));
        }
        // The rows are filled at once rather than after the first timer interval.
        refresh();
        update_buttons();
        ui::SetTimer(hwnd, kTimerId, kTimerMs);
        timing = true;
        ui::set_window_busy(hwnd, true);
    }

    void refresh() {
        ui::HWND list = item(kList);
        int done = 0;
        for (std::size_t r = 0; r < items.size(); ++r) {
            CheckItem& i = items[r];
            // Items with no queue, or whose slot is empty, keep their current state and are only
            // redrawn.
            if (i.queue >= 0 && queues[static_cast<std::size_t>(i.queue)])
                poll(queues[static_cast<std::size_t>(i.queue)].get(), i);
            const int row = static_cast<int>(r);
            set_cell(list, row, kNameColumn, i.name);
            set_cell(list, row, kKeyColumn, i.key);
            set_cell(list, row, kPurposeColumn, i.purpose);
            set_cell(list, row, kDateColumn, i.date);
            set_cell(list, row, kValidityColumn, state_text(i, progress));
            if (!scrolledToFailure && i.state == kCheckFailed) {
                scrolledToFailure = true;
                ui::SendMessageW(list, ui::LVM_ENSUREVISIBLE, static_cast<ui::WPARAM>(row), 0);
            }
            // Invalid, passed and failed items count as done. With 5 items of which 2 are still
            // checking, the bar is at 3.
            if (i.state != kCheckSearching && i.state != kCheckWaiting && i.state != kCheckQueued &&
                i.state != kCheckChecking)
                ++done;
        }
        ui::SendMessageW(item(kProgress), ui::PBM_SETPOS, static_cast<ui::WPARAM>(done), 0);
        // The bar and its label are hidden once every row is done, and also when there are no
        // items.
        const int show = done == static_cast<int>(items.size()) ? ui::SW_HIDE : ui::SW_SHOW;
        ui::ShowWindow(item(kProgress), show);
        ui::ShowWindow(item(kProgressLabel), show);
    }

    // Continue only when acceptable; the summary says how far the checks are.
    CheckTally update_buttons() {
        const CheckTally t = tally(items, settingsFile);
        const std::u16string s = summary_text(t);
        // The summary control is written only when the text changes, so each tick does not reset
        // it.
        if (s != summary) {
            summary = s;
            ui::SetWindowTextW(item(kSummary), s.c_str());
        }
        // The timer stops the first time the tally is finished. A later Refresh starts it again.
        if (t.finished && timing) {
            ui::KillTimer(hwnd, kTimerId);
            timing = false;
            ui::set_window_busy(hwnd, false);
        }
        ui::EnableWindow(item(kContinue), t.acceptable ? 1 : 0);
        return t;
    }

    void tick() {
        // Cycles 0..3, which are the four spinner marks of state_text.
        progress = (progress + 1) % 4;
        refresh();
        update_buttons();
    }

    void end() {
        ui::KillTimer(hwnd, kTimerId);
        timing = false;
        // A last poll captures the latest states before the queues are released, so the event
        // reports them.
        refresh();
        release_queues();
    }
};

// Only stores its arguments; no window, queue or timer exists until DoModal.
SignatureCheckDlg::SignatureCheckDlg(std::vector<CheckItem> items, std::vector<com::Ptr<ISignatureVerify>> providers,
                                     bool settingsFile, std::u16string fileName, std::u16string fileHash)
    : state_(std::make_unique<State>()) {
    state_->items = std::move(items);
    state_->providers = std::move(providers);
    state_->settingsFile = settingsFile;
    state_->fileName = std::move(fileName);
    state_->fileHash = std::move(fileHash);
}

// Releases the queues even when DoModal never reached end, for example when window creation
// failed.
SignatureCheckDlg::~SignatureCheckDlg() { state_->release_queues(); }

ui::INT_PTR SignatureCheckDlg::DoModal(ui::HWND owner) {
    State& s = *state_;
    const ui::DialogTemplate dialog{kDialog, u"Signature Status", ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU, {
        {u"Static", u"Progress:", kProgressLabel, ui::WS_VISIBLE},
        {ui::PROGRESS_CLASSW, u"", kProgress, ui::WS_VISIBLE},
        {u"Static", u"Summary:", kSummary, ui::WS_VISIBLE},
        {u"Button", u"Continue", kContinue, ui::WS_VISIBLE | ui::WS_TABSTOP | ui::WS_DISABLED},
        {u"Button", u"Abort", kAbort, ui::WS_VISIBLE | ui::WS_TABSTOP},
        {u"Button", u"Open as Non-ZRV", kNonZrv, ui::WS_VISIBLE | ui::WS_TABSTOP},
        {u"Button", u"Refresh", kRefresh, ui::WS_VISIBLE | ui::WS_TABSTOP},
        {u"Button", u"Help", kHelp, ui::WS_VISIBLE | ui::WS_TABSTOP},
    }};
    // The single way out of the dialog: stops polling, records the event for every ending, and
    // builds the accepted texts only for Continue. Otherwise accepted_ keeps its earlier value.
    auto finish = [this, &s](ui::HWND h, ui::INT_PTR result, std::u16string_view word) {
        s.end();
        std::u16string acceptedText;
        if (result == kContinue) {
            accepted_ = accepted_signature(s.items);
            acceptedText = accepted_.text();
        }
        event_ = check_event_text(s.items, word, acceptedText, s.progress);
        ui::EndDialog(h, result);
    };
    // The procedure captures the state by reference and finish by value. Both stay valid because
    // the modal loop runs inside this call.
    ui::HWND hwnd = ui::CreateDialogIndirectParamW(dialog, owner, [&s, finish](ui::HWND h, ui::UINT msg, ui::WPARAM w,
                                                                                ui::LPARAM l) -> ui::LRESULT {
        switch (msg) {
            case ui::WM_INITDIALOG: return 1;
            case ui::WM_TIMER:
                // Timer messages with other ids are ignored.
                if (w == kTimerId) s.tick();
                return 0;
            // Closing the window counts as Abort and is recorded as "canceled".
            case ui::WM_CLOSE: finish(h, kAbort, u"canceled"); return 0;
            case ui::WM_COMMAND:
                switch (ui::LOWORD(w)) {
                    case kContinue:
                        // States are polled and tallied again before accepting, so a Continue
                        // button enabled by an earlier tick cannot accept a result that has since
                        // changed.
                        s.refresh();
                        if (s.update_buttons().acceptable) finish(h, kContinue, u"OK");
                        return 0;
                    case kAbort: finish(h, kAbort, u"canceled"); return 0;
                    case kNonZrv: finish(h, kNonZrv, u"skipped"); return 0;
                    // Refresh restarts every check from the beginning, including items that had
                    // already passed.
                    case kRefresh: s.start(); return 0;
                    case kHelp:
                        if (IHXFApplication* app = Hxf::application()) app->ShowHelp(u"ZRVHelp", u"ZRV_SignChkDlg");
                        return 0;
                    default: return 0;
                }
            default: break;
        }
        return ui::DefWindowProcW(h, msg, w, l);
    });
    // When the dialog cannot be created, -1 is returned and the items are left untouched.
    if (!hwnd) return -1;
    // hwnd must be set before build, because item lookups, the timer and the busy state all go
    // through it.
    s.hwnd = hwnd;
    // The list view is created by hand with id kList, which build and refresh look up.
    ui::HWND list = ui::CreateWindowExW(0, ui::WC_LISTVIEWW, u"",
                                        ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::LVS_REPORT |
                                            ui::LVS_SHOWSELALWAYS,
                                        hwnd, kList, ui::list_view_procedure());
    (void)list;
    ui::MoveWindow(hwnd, 160, 120, kWidth, kHeight, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kList), 10, 10, kWidth - 20, 190, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kProgressLabel), 10, 210, 80, 20, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kProgress), 90, 210, kWidth - 100, 20, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kSummary), 10, 236, kWidth - 20, 20, 1);
    const int y = kHeight - 40;
    ui::MoveWindow(ui::GetDlgItem(hwnd, kContinue), 10, y, 90, 26, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kAbort), 110, y, 90, 26, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kNonZrv), 210, y, 140, 26, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kRefresh), kWidth - 200, y, 90, 26, 1);
    ui::MoveWindow(ui::GetDlgItem(hwnd, kHelp), kWidth - 100, y, 90, 26, 1);
    // The checks start before the modal loop, so the first timer messages are handled as soon as
    // the loop runs.
    s.build();
    return ui::ModalDialog(hwnd);
}

}  // namespace ZRV
