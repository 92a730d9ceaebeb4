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
// "unknown", "OK", "Invalid (" reason ")" or "Invalid", or "checking -",
// "checking |", "checking +" by the spinner's phase (0-2).
std::u16string ValidityText(std::int32_t state, const std::u16string& reason, int phase);

}  // namespace Sigilant
