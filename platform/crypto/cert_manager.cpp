// The certificate manager on the window-system stand-in.
#include "platform/crypto/cert_manager.h"

#include <ctime>
#include <vector>

#include "platform/crypto/keystore.h"
#include "platform/crypto/store.h"
#include "platform/sys/errors.h"
#include "platform/ui/edit.h"
#include "platform/ui/input.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"

namespace wincrypt {
namespace {

// The dialog's size; run lays the controls out from it, so the buttons sit 44 units above the
// bottom edge and the list takes the height minus 100. kStoreLabelId only identifies the static
// label so that run can place it.
constexpr int kWidth = 640, kHeight = 380, kStoreLabelId = 1005;
constexpr const char16_t* kCaption = u"Certificates";
constexpr const char16_t* kDetailsCaption = u"Certificate";

// The subject's display name with flags 0, the issuer's with CERT_NAME_ISSUER_FLAG.
// CertGetNameStringW cuts a longer name to 511 units and terminates it, and gives the empty text
// when nothing is found, so the buffer always holds a terminated string.
std::u16string name_of(PCCERT_CONTEXT certificate, DWORD flags) {
    char16_t name[512] = {};
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name, 512);
    return name;
}

// The same for the X.500 text of an encoded Name, cut to 1023 units; a name that does not decode
// gives an empty string.
std::u16string x500_of(const CERT_NAME_BLOB& blob) {
    char16_t text[1024] = {};
    CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_X500_NAME_STR, text, 1024);
    return text;
}

// Each byte becomes one UTF-16 unit of the same value, so ASCII text comes through unchanged.
std::u16string ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// YYYY-MM-DD of a FILETIME, in UTC.
std::u16string date_of(const FILETIME& time) {
    constexpr std::int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 in 100 ns steps since 1601
    // Joins the two halves into 100 ns ticks since 1601 and moves them to the Unix epoch. For
    // example, kUnixEpoch + 864000000000 gives 864000000000 ticks, then 86400 seconds: one day
    // past the epoch.
    const std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime) - kUnixEpoch;
    const std::time_t seconds = static_cast<std::time_t>(ticks / 10000000);
    std::tm parts{};
    char text[32] = "?";
    // When gmtime_r fails, text keeps its "?", so the cell shows a question mark instead of a
    // partial date.
    if (gmtime_r(&seconds, &parts)) std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return ascii(text);
}

// Lowercase hex, two digits per byte, high nibble first: the byte 0xA5 gives "a5". Serial numbers
// print in their encoded big-endian order.
std::u16string hex_of(const BYTE* bytes, DWORD length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::u16string out;
    for (DWORD i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// The 64-byte buffer fits both the SHA-1 (20 bytes) and MD5 (16 bytes) properties. length comes
// back as the real size, so the text has 40 or 32 digits, and "?" on failure.
std::u16string property_hex(PCCERT_CONTEXT certificate, DWORD property) {
    BYTE hash[64];
    DWORD length = sizeof hash;
    return CertGetCertificateContextProperty(certificate, property, hash, &length) ? hex_of(hash, length) : u"?";
}

// Eight uppercase hex digits with a 0x prefix: error 5 gives "0x00000005".
std::u16string error_text(DWORD error) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(error));
    return ascii(number);
}

// Holds the dialog handle and one context per list row, in row order, so row i shows
// certificates_[i]. Each held context carries its own reference, which clear releases both on
// relisting and in the destructor.
class Manager {
public:
    explicit Manager(std::u16string caption) : caption_(std::move(caption)) {}
    ~Manager() { clear(); }

    BOOL run(ui::HWND owner);

private:
    ui::LRESULT procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l);
    ui::HWND item(int id) const { return ui::GetDlgItem(dialog_, id); }
    // Falls back to the first store when the combo box has no selection (a negative index) or an
    // index past kCertManagerStores, so callers can index the table without checking.
    int store_index() const {
        const auto i = ui::SendMessageW(item(kCertStoreListId), ui::CB_GETCURSEL, 0, 0);
        return i >= 0 && static_cast<std::size_t>(i) < kCertManagerStores.size() ? static_cast<int>(i) : 0;
    }
    // Searching from -1 finds the first selected row; the single-selection list has at most one,
    // and the result is -1 when none is selected.
    int selected_row() const {
        return static_cast<int>(
            ui::SendMessageW(item(kCertListId), ui::LVM_GETNEXTITEM, static_cast<ui::WPARAM>(-1), ui::LVNI_SELECTED));
    }
    // Null when no row is selected or the row has no context. The pointer is the row's own
    // reference, not a new one, so callers must not free it.
    PCCERT_CONTEXT selected() const {
        const int row = selected_row();
        return row >= 0 && static_cast<std::size_t>(row) < certificates_.size() ? certificates_[row] : nullptr;
    }
    void clear();
    void list();
    void update_buttons();
    void view();
    void remove();

    const std::u16string caption_;
    ui::HWND dialog_ = nullptr;
    std::vector<PCCERT_CONTEXT> certificates_;  // the rows', held
};

void Manager::clear() {
    for (PCCERT_CONTEXT c : certificates_) CertFreeCertificateContext(c);
    certificates_.clear();
}

// Releases the old contexts before deleting the rows, so selected() sees an empty vector while the
// list is rebuilt. If the store cannot be opened, the list stays empty and the buttons are
// disabled.
void Manager::list() {
    clear();
    const ui::HWND rows = item(kCertListId);
    ui::SendMessageW(rows, ui::LVM_DELETEALLITEMS, 0, 0);
    const CertManagerStore& which = kCertManagerStores[store_index()];
    const HCERTSTORE store = CertOpenSystemStoreW(0, which.name);
    if (store == 0) {
        const std::u16string text = u"The store '" + std::u16string(which.text) + u"' cannot be opened (error " +
                                    error_text(sys::GetLastError()) + u").";
        ui::MessageBoxW(dialog_, text.c_str(), caption_.c_str(), ui::MB_OK | ui::MB_ICONERROR);
        update_buttons();
        return;
    }
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        // Each row takes its own reference because the enumeration gets c back on its next call.
        // cert.h says a context keeps its store's data alive, so the row stays usable after
        // CertCloseStore below.
        PCCERT_CONTEXT held = CertDuplicateCertificateContext(c);
        certificates_.push_back(held);
        const std::vector<std::u16string> cells{name_of(held, 0), name_of(held, CERT_NAME_ISSUER_FLAG),
                                                date_of(held->pCertInfo->NotAfter),
                                                property_hex(held, CERT_SHA1_HASH_PROP_ID)};
        ui::LVITEMW row{};
        row.mask = ui::LVIF_TEXT;
        // Appends at the index of the context just pushed, which keeps row numbers equal to vector
        // indices.
        row.iItem = static_cast<int>(certificates_.size() - 1);
        row.pszText = const_cast<char16_t*>(cells[0].c_str());
        const auto index = ui::SendMessageW(rows, ui::LVM_INSERTITEMW, 0, reinterpret_cast<ui::LPARAM>(&row));
        // Sets columns 1 to 3 (issuer, expiry, SHA-1) only when the insert succeeded.
        for (int column = 1; index >= 0 && column < static_cast<int>(cells.size()); ++column) {
            ui::LVITEMW cell{};
            cell.iSubItem = column;
            cell.pszText = const_cast<char16_t*>(cells[column].c_str());
            ui::SendMessageW(rows, ui::LVM_SETITEMTEXTW, static_cast<ui::WPARAM>(index),
                             reinterpret_cast<ui::LPARAM>(&cell));
        }
    }
    CertCloseStore(store, 0);
    update_buttons();
}

// View and Remove are enabled only while a row is selected. This runs after each listing and on
// every LVN_ITEMCHANGED.
void Manager::update_buttons() {
    const BOOL any = selected() != nullptr ? 1 : 0;
    ui::EnableWindow(item(kCertViewId), any);
    ui::EnableWindow(item(kCertRemoveId), any);
}

void Manager::view() {
    if (PCCERT_CONTEXT c = selected())
        ui::MessageBoxW(dialog_, certificate_details(c).c_str(), kDetailsCaption, ui::MB_OK | ui::MB_ICONINFORMATION);
}

// Fills the %1 and %2 placeholders of kRemoveQuestion with the subject name and the store's label,
// and goes on only when the user answers Yes.
void Manager::remove() {
    PCCERT_CONTEXT c = selected();
    if (!c) return;
    const CertManagerStore& which = kCertManagerStores[store_index()];
    std::u16string question = kRemoveQuestion;
    question.replace(question.find(u"%1"), 2, name_of(c, 0));
    question.replace(question.find(u"%2"), 2, which.text);
    if (ui::MessageBoxW(dialog_, question.c_str(), caption_.c_str(), ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES)
        return;
    // Deleted through a handle of the store's own, as the rows' handles were closed.
    BOOL ok = 0;
    // Finds the certificate again, by its SHA-1, in a freshly opened handle. ok is TRUE only when
    // it is both found and deleted; a failed hash read leaves found null.
    const HCERTSTORE store = CertOpenSystemStoreW(0, which.name);
    if (store != 0) {
        BYTE hash[20];
        DWORD length = sizeof hash;
        CRYPT_HASH_BLOB blob{length, hash};
        PCCERT_CONTEXT found = nullptr;
        if (CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &length))
            found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
        ok = found != nullptr && CertDeleteCertificateFromStore(found);
        // Saves the last error across CertCloseStore, so the message below reports the find or
        // delete failure and not whatever the close leaves.
        const DWORD error = sys::GetLastError();
        CertCloseStore(store, 0);
        sys::SetLastError(error);
    }
    if (!ok) {
        const std::u16string text = u"The certificate could not be removed (error " + error_text(sys::GetLastError()) +
                                    u").";
        ui::MessageBoxW(dialog_, text.c_str(), caption_.c_str(), ui::MB_OK | ui::MB_ICONERROR);
    }
    // Relists whether the delete worked or not, so the rows match the store again and the old
    // references are released.
    list();
}

// WM_CLOSE and the Close button both end the dialog with IDCANCEL. A change of store in the combo
// box relists, and item changes in the list refresh the buttons. Other messages go to
// DefWindowProcW.
ui::LRESULT Manager::procedure(ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
    switch (msg) {
        case ui::WM_CLOSE: ui::EndDialog(h, ui::IDCANCEL); return 0;
        case ui::WM_NOTIFY: {
            const auto* header = reinterpret_cast<const ui::NMHDR*>(l);
            if (header && header->idFrom == static_cast<ui::UINT_PTR>(kCertListId) &&
                header->code == ui::LVN_ITEMCHANGED)
                update_buttons();
            return 0;
        }
        case ui::WM_COMMAND:
            switch (ui::LOWORD(w)) {
                case kCertStoreListId:
                    if (ui::HIWORD(w) == ui::CBN_SELCHANGE) list();
                    return 0;
                case kCertViewId: view(); return 0;
                case kCertRemoveId: remove(); return 0;
                case ui::IDCANCEL: ui::EndDialog(h, ui::IDCANCEL); return 0;
                default: return 0;
            }
        default: return ui::DefWindowProcW(h, msg, w, l);
    }
}

// The template creates the label and buttons; the combo box and list view are added as children
// afterwards. The call returns FALSE only when the dialog cannot be created, and otherwise TRUE
// after the modal loop ends.
BOOL Manager::run(ui::HWND owner) {
    const ui::DialogTemplate dialog{0,
                                    caption_.c_str(),
                                    ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU,
                                    {
                                        {u"Static", u"Store:", kStoreLabelId, ui::WS_VISIBLE},
                                        {u"Button", u"View", kCertViewId, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                        {u"Button", u"Remove", kCertRemoveId, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                        {u"Button", u"Close", ui::IDCANCEL, ui::WS_VISIBLE | ui::WS_TABSTOP},
                                    }};
    // The procedure captures this, so the Manager must outlive the dialog; run does not return
    // until ModalDialog has finished.
    dialog_ = ui::CreateDialogIndirectParamW(dialog, owner,
                                             [this](ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) {
                                                 return procedure(h, msg, w, l);
                                             });
    if (!dialog_) return 0;
    const ui::HWND stores = ui::CreateWindowExW(0, ui::WC_COMBOBOXW, u"",
                                                ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::CBS_DROPDOWNLIST,
                                                dialog_, kCertStoreListId, ui::combo_box_procedure());
    for (const CertManagerStore& s : kCertManagerStores)
        ui::SendMessageW(stores, ui::CB_ADDSTRING, 0, reinterpret_cast<ui::LPARAM>(s.text));
    // Selects the first store before list() runs, since list() reads its store from the combo
    // selection.
    ui::SendMessageW(stores, ui::CB_SETCURSEL, 0, 0);
    const ui::HWND rows = ui::CreateWindowExW(0, ui::WC_LISTVIEWW, u"",
                                              ui::WS_CHILD | ui::WS_VISIBLE | ui::WS_TABSTOP | ui::WS_BORDER |
                                                  ui::LVS_REPORT | ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS,
                                              dialog_, kCertListId, ui::list_view_procedure());
    ui::SendMessageW(rows, ui::LVM_SETEXTENDEDLISTVIEWSTYLE, 0, ui::LVS_EX_FULLROWSELECT);
    ui::append_list_columns(rows,
                            {{u"Issued To", 150}, {u"Issued By", 150}, {u"Expiration Date", 100}, {u"SHA-1", 210}});
    ui::MoveWindow(dialog_, 220, 160, kWidth, kHeight, 1);
    auto place = [this](int id, int x, int y, int w, int h) { ui::MoveWindow(item(id), x, y, w, h, 1); };
    place(kStoreLabelId, 12, 14, 60, 20);
    place(kCertStoreListId, 76, 12, 320, 22);
    // The list runs from y 44 for 280 units (kHeight - 100), ending at 324, above the buttons at
    // 336 (kHeight - 44).
    place(kCertListId, 12, 44, kWidth - 24, kHeight - 100);
    place(kCertViewId, 12, kHeight - 44, 80, 26);
    place(kCertRemoveId, 100, kHeight - 44, 80, 26);
    place(ui::IDCANCEL, kWidth - 92, kHeight - 44, 80, 26);
    list();
    ui::ModalDialog(dialog_);
    // After the loop ends, the handle is dropped and the rows' references are released, so no
    // context outlives the dialog.
    dialog_ = nullptr;
    clear();
    return 1;
}

}  // namespace

// Empty for a null context or one without decoded fields. Gives one fact per line, and adds the
// private-key line only when get_key_protection reports a protection for this certificate.
std::u16string certificate_details(PCCERT_CONTEXT certificate) {
    if (!certificate || !certificate->pCertInfo) return {};
    const CERT_INFO& info = *certificate->pCertInfo;
    std::u16string text = u"Issued to: " + name_of(certificate, 0) + u"\nIssued by: " +
                          name_of(certificate, CERT_NAME_ISSUER_FLAG) + u"\nValid from " + date_of(info.NotBefore) +
                          u" to " + date_of(info.NotAfter) + u"\nSubject: " + x500_of(info.Subject) + u"\nIssuer: " +
                          x500_of(info.Issuer) + u"\nSerial number: " +
                          hex_of(info.SerialNumber.pbData, info.SerialNumber.cbData) + u"\nSHA-1: " +
                          property_hex(certificate, CERT_SHA1_HASH_PROP_ID) + u"\nMD5: " +
                          property_hex(certificate, CERT_MD5_HASH_PROP_ID);
    KeyProtection protection{};
    if (get_key_protection(certificate, &protection))
        text += u"\nYou have a private key that corresponds to this certificate (protection: " +
                ascii(protection_name(protection)) + u").";
    return text;
}

}  // namespace wincrypt

BOOL CryptUIDlgCertMgr(const wincrypt::CRYPTUI_CERT_MGR_STRUCT* info) {
    // dwSize must match the structure exactly and dwFlags must be zero; anything else sets
    // E_INVALIDARG as the last error and returns FALSE. A null title falls back to kCaption.
    if (!info || info->dwSize != sizeof(wincrypt::CRYPTUI_CERT_MGR_STRUCT) || info->dwFlags != 0) {
        sys::SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return 0;
    }
    wincrypt::Manager manager(info->pwszTitle ? info->pwszTitle : wincrypt::kCaption);
    return manager.run(info->hwndParent);
}
