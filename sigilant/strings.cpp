// The signature extension's string table.
#include "framework/zem_string.h"
#include "sigilant/resource.h"

namespace {
using namespace Sigilant::ids;
// Each entry pairs an id from Sigilant::ids with its UTF-16 text, and the middle value is 0 in
// every entry. Adjacent u"" literals are joined into one string by the compiler, so a message
// split over several source lines gets no character at the joins; the double spaces and "\n\n"
// breaks between sentences must be written inside the literals. The %1, %2 and %3 marks are kept
// in the text as written, so a rewording has to keep each mark its message already has. Other code
// compares these texts exactly: the key-checker test expects the kNoTrustedRoot wording as the
// reason an untrusted key is refused.
const sys::StringResource kStrings[] = {
    {kSignatureCaption, 0, u"Signature"},
    {kCertificateManagementCommand, 0, u"Certificate Management..."},
    {kCertificateManagementHint, 0, u"View, import, and set the default certificate"},
    {kCertificateError, 0,
     u"There was an error with the certificate used to sign the file (error code %1).  As a result the save was aborted."},
    {kSecretKeyMissing, 0,
     u"Unable to find the secret key when attempting to execute the digital signature.  This indicates a the certificate "
     u"is not correctly installed.  As a result the save was aborted."},
    {kSignStreamFailed, 0, u"Document signature failed (SignStream failure).  The save will be aborted."},
    {kKeyringLoadError, 0, u"Error '%1' loading from private keyring '%2', and public keyring '%3'"},
    {kUnreadableKeyBlob, 0, u"Unknown certificate error (unable to interpret key blob)."},
    {kSelectCertificateFirst, 0, u"You need to select a certificate before you can make it the default."},
    {kNoCertificateToDefault, 0,
     u"You can't set a default certificate until you have at least one certificate available."},
    {kServerUnresolved, 0, u"Unresolved"},
    {kCertificateExpired, 0, u"Certificate has expired."},
    {kCertificateNotYetValid, 0, u"Certificate not-before time/date is in the future, it is not yet valid."},
    {kNotInTrustHierarchy, 0, u"Certificate not part of a trust hierarchy."},
    {kInvalidDateNesting, 0, u"Certificate has invalid date nesting between '%1' and '%2'."},
    {kNoCertificateIdInBlob, 0, u"Certificate ID couldn't be extracted from the key blob."},
    {kNoTrustedRoot, 0, u"Certificate doesn't have a trusted root."},
    {kUntrusted, 0, u"Certificate is untrusted, the trust error code is 0x%1."},
    {kChainIncomplete, 0, u"Certificate chain is incomplete, and therefore untrusted."},
    {kMustSelectCertificate, 0, u"Must select a certificate to continue"},
    {kInsufficientSecurity, 0,
     u"This document is unable to be signed because the selected certificate is installed with insufficient "
     u"security.\n\nPlease reinstall the certificate with the Security level set to High as described in the ZRV "
     u"User Guide. You will then be able to sign this document with the certificate."},
    {kCaptionSigningPrivate, 0, u"Morvane ZRV - Signing with private certificate"},
    {kCaptionSigningPrivateTitled, 0, u"Morvane ZRV - Signing With Private Certificate"},
    {kPromptPasswordText, 0,
     u"To authorize the computer to sign this document using your private certificate, you must enter your "
     u"password below, and then click OK."},
    {kPromptPasswordLabel, 0, u"Certificate password:"},
    {kPromptMediumText, 0,
     u"This document is unable to be signed because the selected certificate is installed with Medium "
     u"security.\n\nPlease click Cancel and reinstall the certificate with the Security level set to High as "
     u"described in the ZRV User Guide. You will then be able to sign this document with the certificate."},
    {kPromptMediumWarning, 0, u"WARNING: Certificate installed with insufficient security!"},
    {kRedecoratorFailed, 0, u"Redecorator failed to operate."},
    {kBracketsInName, 0,
     u"The full name and the login cannot contain \"[\" or \"]\": the authorization server reads them as the "
     u"ends of its fields. Type the full name without them."},
};
}  // namespace

// The same array goes both to this module macro and to register_strings below. register_strings
// takes the length from std::size, so both follow the array as entries are added or removed and no
// separate count needs updating. kBracketsInName states a rule the request lines keep: brackets
// mark the ends of the server's fields, which is why request_line turns brackets inside values
// into parentheses.
ZEM_MODULE_STRINGS(kStrings)

void Sigilant::register_strings() { sys::register_string_table(ZEM::this_module(), kStrings, std::size(kStrings)); }
