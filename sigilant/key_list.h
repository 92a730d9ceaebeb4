// The certificate list of the key dialogs (authorization check, sign
// document, key management): a report view with the columns Name (120),
// Email (150) and Validity, a row per key, and the validity text of a key's
// check state with the spinner of a check under way.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/window.h"
#include "sigilant/certificate_description.h"

namespace Sigilant {

inline constexpr int kValidityColumn = 2;

// Full-row selection and info tips, and the three columns.
void SetUpKeyList(ui::HWND list, int validityWidth);
// A row at `index` with the description's CommonName and Email, Validity
// "unknown", selected (and focused) when asked; the row's index, -1 on failure.
int InsertKeyRow(ui::HWND list, int index, const CertificateDescription& description, bool selected);
void SetKeyListCell(ui::HWND list, int row, int column, const std::u16string& text);
// The key-management dialog's list: "No." (45) before Name (120), Email
// (140) and Validity (245); a row's "No." is its index + 1.
inline constexpr int kNumberedValidityColumn = 3;
void SetUpNumberedKeyList(ui::HWND list);
int InsertNumberedKeyRow(ui::HWND list, int index, const CertificateDescription& description);
// A numbered row's image: 0 for a key not yet examined, 1 valid, 2 invalid,
// 3 to 5 the spinner's phases (0-2) while it is checked.
int KeyImageIndex(std::int32_t state, int phase);
void SetKeyRowImage(ui::HWND list, int row, int image);
// The default certificate's mark: state image 6 of the row (state bits
// 0x6000 under LVIS_STATEIMAGEMASK), or none.
inline constexpr unsigned kStateImageMask = 0xF000, kDefaultMark = 0x6000;
void MarkDefaultRow(ui::HWND list, int row, bool isDefault);
bool IsMarkedDefault(ui::HWND list, int row);
// The progress of the checks: a finished key at `index` of `count` moves the
// bar to index + 1; after the last key the bar and its label are hidden.
void ShowCheckProgress(ui::HWND dialog, int progressId, int labelId, int index, int count);

// "unknown", "OK", "Invalid (" reason ")" or "Invalid", or "checking -",
// "checking |", "checking +" by the spinner's phase (0-2).
std::u16string ValidityText(std::int32_t state, const std::u16string& reason, int phase);

}  // namespace Sigilant
