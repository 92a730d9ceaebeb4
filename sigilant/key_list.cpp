/*
 * Builds and updates the key lists by sending list-view messages. The setup functions set the
 * extended styles and columns. The insert functions add a row and then fill its other cells
 * through SetKeyListCell. KeyImageIndex and ValidityText map a key's check state and the spinner
 * phase to a row image and a Validity text. A row index equals a key index only while rows are
 * inserted in key order, and KeyManagementDlg depends on that when it updates rows by key index.
 */
#include "sigilant/key_list.h"

#include "platform/sys/codepage.h"
#include "platform/ui/listview.h"
#include "platform/ui/message.h"
#include "platform/ui/progress.h"
#include "sigilant/keyring.h"

namespace Sigilant {

void SetUpKeyList(ui::HWND list, int validityWidth) {
    ui::SendMessageW(list, ui::LVM_SETEXTENDEDLISTVIEWSTYLE, 0, ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_INFOTIP);
    ui::append_list_columns(list, {{u"Name", 120}, {u"Email", 150}, {u"Validity", validityWidth}});
}

int InsertKeyRow(ui::HWND list, int index, const CertificateDescription& description, bool selected) {
    ui::LVITEMW item{};
    item.mask = ui::LVIF_TEXT | ui::LVIF_STATE;
    item.iItem = index;
    // The list view copies the text while it handles the insert, so the pointer only has to stay
    // valid for the call.
    item.pszText = const_cast<char16_t*>(description.CommonName.c_str());
    item.state = selected ? (ui::LVIS_SELECTED | ui::LVIS_FOCUSED) : 0;
    item.stateMask = ui::LVIS_SELECTED | ui::LVIS_FOCUSED;
    const int row = static_cast<int>(
        ui::SendMessageW(list, ui::LVM_INSERTITEMW, 0, reinterpret_cast<ui::LPARAM>(&item)));
    // On failure the insert returns -1, which is passed back to the caller with the other cells
    // left unset.
    if (row < 0) return row;
    SetKeyListCell(list, row, 1, description.Email);
    SetKeyListCell(list, row, kValidityColumn, u"unknown");
    return row;
}

void SetUpNumberedKeyList(ui::HWND list) {
    ui::SendMessageW(list, ui::LVM_SETEXTENDEDLISTVIEWSTYLE, 0, ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_INFOTIP);
    ui::append_list_columns(list, {{u"No.", 45}, {u"Name", 120}, {u"Email", 140}, {u"Validity", 245}});
}

int InsertNumberedKeyRow(ui::HWND list, int index, const CertificateDescription& description) {
    const std::u16string number = sys::utf8_to_utf16(std::to_string(index + 1));
    ui::LVITEMW item{};
    item.mask = ui::LVIF_TEXT | ui::LVIF_IMAGE;
    item.iItem = index;
    item.pszText = const_cast<char16_t*>(number.c_str());
    // New rows start with image 0, the unchecked image.
    item.iImage = KeyImageIndex(kKeyUnchecked, 0);
    const int row = static_cast<int>(
        ui::SendMessageW(list, ui::LVM_INSERTITEMW, 0, reinterpret_cast<ui::LPARAM>(&item)));
    if (row < 0) return row;
    SetKeyListCell(list, row, 1, description.CommonName);
    SetKeyListCell(list, row, 2, description.Email);
    SetKeyListCell(list, row, kNumberedValidityColumn, u"unknown");
    return row;
}

int KeyImageIndex(std::int32_t state, int phase) {
    switch (state) {
        case kKeyValid: return 1;
        case kKeyInvalid: return 2;
        // The double modulo keeps negative phases in range. Phase -1 gives ((-1 % 3) + 3) % 3 = 2,
        // which is image 5; phase 4 gives 1, which is image 4.
        case kKeyChecking: return 3 + ((phase % 3) + 3) % 3;
        default: return 0;
    }
}

void SetKeyRowImage(ui::HWND list, int row, int image) {
    ui::LVITEMW item{};
    item.mask = ui::LVIF_IMAGE;
    item.iItem = row;
    item.iImage = image;
    ui::SendMessageW(list, ui::LVM_SETITEMW, 0, reinterpret_cast<ui::LPARAM>(&item));
}

void MarkDefaultRow(ui::HWND list, int row, bool isDefault) {
    ui::LVITEMW item{};
    item.state = isDefault ? kDefaultMark : 0;
    item.stateMask = kStateImageMask;
    // Only the state-image bits are written, so selection and focus are left as they are.
    ui::SendMessageW(list, ui::LVM_SETITEMSTATE, static_cast<ui::WPARAM>(row), reinterpret_cast<ui::LPARAM>(&item));
}

bool IsMarkedDefault(ui::HWND list, int row) {
    // Only the state-image bits are compared, so a row showing any other state image reads as not
    // default.
    return static_cast<unsigned>(ui::SendMessageW(list, ui::LVM_GETITEMSTATE, static_cast<ui::WPARAM>(row),
                                                  kStateImageMask)) == kDefaultMark;
}

void ShowCheckProgress(ui::HWND dialog, int progressId, int labelId, int index, int count) {
    const ui::HWND progress = ui::GetDlgItem(dialog, progressId);
    ui::SendMessageW(progress, ui::PBM_SETRANGE32, 0, count);
    ui::SendMessageW(progress, ui::PBM_SETPOS, static_cast<ui::WPARAM>(index + 1), 0);
    // The test is by index, not by how many keys have finished. Example: with count 4, indexes 0
    // to 2 leave the bar showing, and index 3 sets it to 4 of 4 and hides it.
    if (index + 1 < count) return;
    ui::ShowWindow(progress, ui::SW_HIDE);
    ui::ShowWindow(ui::GetDlgItem(dialog, labelId), ui::SW_HIDE);
}

void SetKeyListCell(ui::HWND list, int row, int column, const std::u16string& text) {
    ui::LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<char16_t*>(text.c_str());
    ui::SendMessageW(list, ui::LVM_SETITEMTEXTW, static_cast<ui::WPARAM>(row), reinterpret_cast<ui::LPARAM>(&item));
}

std::u16string ValidityText(std::int32_t state, const std::u16string& reason, int phase) {
    switch (state) {
        case kKeyValid: return u"OK";
        // An empty reason gives plain "Invalid" rather than "Invalid ()".
        case kKeyInvalid: return reason.empty() ? u"Invalid" : u"Invalid (" + reason + u")";
        case kKeyChecking: {
            static constexpr const char16_t* kPhases[] = {u"checking -", u"checking |", u"checking +"};
            return kPhases[((phase % 3) + 3) % 3];
        }
        default: return u"unknown";
    }
}

}  // namespace Sigilant
