// The signature extension's string table.
#include "framework/zem_string.h"
#include "sigilant/resource.h"

namespace {
using namespace Sigilant::ids;
const sys::StringResource kStrings[] = {
    {kKeyringLoadError, 0, u"Error '%1' loading from private keyring '%2', and public keyring '%3'"},
    {kUnreadableKeyBlob, 0, u"Unknown certificate error (unable to interpret key blob)."},
    {kServerUnresolved, 0, u"Unresolved"},
    {kCertificateExpired, 0, u"Certificate has expired."},
    {kCertificateNotYetValid, 0, u"Certificate not-before time/date is in the future, it is not yet valid."},
    {kNotInTrustHierarchy, 0, u"Certificate not part of a trust hierarchy."},
    {kInvalidDateNesting, 0, u"Certificate has invalid date nesting between '%1' and '%2'."},
    {kNoCertificateIdInBlob, 0, u"Certificate ID couldn't be extracted from the key blob."},
    {kNoTrustedRoot, 0, u"Certificate doesn't have a trusted root."},
    {kUntrusted, 0, u"Certificate is untrusted, the trust error code is 0x%1."},
    {kChainIncomplete, 0, u"Certificate chain is incomplete, and therefore untrusted."},
};
}  // namespace

ZEM_MODULE_STRINGS(kStrings)
