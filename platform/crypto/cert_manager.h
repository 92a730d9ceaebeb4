// The system's certificate manager (CryptUI's CryptUIDlgCertMgr): a modal
// dialog over the caller's window where a person looks through the current
// user's stores "My", "CA" and "Root", views a certificate and removes one.
//
// Class "#32770", caption the title given or "Certificates", with
//   1001  ComboBox   drop-down list of the stores, by kCertManagerStores'
//                    texts in that order ("Personal" first)
//   1002  list view  the chosen store's certificates in the store's order,
//                    columns "Issued To", "Issued By", "Expiration Date"
//                    (YYYY-MM-DD, UTC) and "SHA-1"
//   1003  "View"     the selected certificate's details in a box
//                    (caption "Certificate", certificate_details)
//   1004  "Remove"   asks (kRemoveQuestion, Yes/No) and deletes the selected
//                    certificate from its store ("My" takes its key along);
//                    a failure is shown with its error number
//   2     "Close"
// View and Remove are enabled while a row is selected. The dialog reads its
// store anew whenever the store is chosen and after a removal.
//
// Late binding, as a caller of CryptUI does: the library kCryptUiLibrary
// exports CryptUIDlgCertMgr under that name. Nothing throws but
// std::bad_alloc. The user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/crypto/cert.h"

namespace ui {
struct HWND__;
}

namespace wincrypt {

// The library that stands for CryptUI.dll.
inline constexpr const char16_t* kCryptUiLibrary = u"libzrvcrypto.so";
inline constexpr const char* kCertMgrProcedure = "CryptUIDlgCertMgr";

constexpr int kCertStoreListId = 1001, kCertListId = 1002, kCertViewId = 1003, kCertRemoveId = 1004;

struct CertManagerStore {
    const char16_t* name;  // the system store's
    const char16_t* text;  // what the person sees
};
inline constexpr std::array<CertManagerStore, 3> kCertManagerStores{{
    {u"My", u"Personal"},
    {u"CA", u"Intermediate Certification Authorities"},
    {u"Root", u"Trusted Root Certification Authorities"},
}};
// %1 the certificate's simple name, %2 the store's text.
inline constexpr const char16_t* kRemoveQuestion = u"Do you want to remove the certificate '%1' from '%2'?";

// The call's argument, laid out as CryptUI's is (40 bytes on a 64-bit build).
struct CRYPTUI_CERT_MGR_STRUCT {
    DWORD dwSize;
    ui::HWND__* hwndParent;
    DWORD dwFlags;                // must be 0
    const char16_t* pwszTitle;    // null: "Certificates"
    const char* pszInitUsageOID;  // ignored: every certificate is listed
};
static_assert(sizeof(void*) != 8 || sizeof(CRYPTUI_CERT_MGR_STRUCT) == 40);
using PFN_CryptUIDlgCertMgr = BOOL (*)(const CRYPTUI_CERT_MGR_STRUCT*);

// The details View shows: names, validity, serial number, hashes, and for a
// certificate of "My" whether its private key is here and how it is kept.
std::u16string certificate_details(PCCERT_CONTEXT certificate);

}  // namespace wincrypt

// FALSE with E_INVALIDARG in the last error for a null argument, a size
// other than the struct's or flags; TRUE once the person closed the dialog.
extern "C" __attribute__((visibility("default"))) BOOL CryptUIDlgCertMgr(const wincrypt::CRYPTUI_CERT_MGR_STRUCT* info);
