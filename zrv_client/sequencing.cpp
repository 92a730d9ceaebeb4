/*
 * Answers the host's question of whether a save must be sequenced, through a class object that is
 * registered by a static instance. ShouldSequence finds the Doc behind the host document. It
 * treats a target as signed when the file class exposes ITarLockbytesFileDescClass, then combines
 * that with the ZRV status and three configuration switches.
 */
#include "zrv_client/sequencing.h"

#include "interfaces/zrv.h"
#include "zrv_client/doc.h"

namespace ZRV {

// Enrols on the registration list when the library is loaded.
static ZRVForceSequencedSave g_forceSequencedSave;

ZRVForceSequencedSave::ZRVForceSequencedSave()
    : HxfClassObjectBase(guids::GUID_ZRVForceSequencedSave, &guids::CATID_FileSequencing, ZEM::String(u"ZRV")) {}

HRESULT ZRVForceSequencedSave::ShouldSequence(IHXFDocument* document, std::uintptr_t, IUnknown* fileClass, DWORD,
                                              VARIANT_BOOL* sequence) {
    // The answer is set to false before any other return, so a document without a Doc gets S_OK
    // with a defined "no".
    if (!sequence) return E_POINTER;
    *sequence = VARIANT_FALSE;
    Doc* doc = Doc::of(document);
    if (!doc) return S_OK;
    com::Ptr<ITarLockbytesFileDescClass> signedTarget;
    if (fileClass) fileClass->QueryInterface(ITarLockbytesFileDescClass::iid, signedTarget.put_void());
    bool isSigned = static_cast<bool>(signedTarget);
    const Configuration& c = doc->configuration();
    // A signed target with sequencedSigSaves is sequenced even for a non-ZRV document.
    // sequencedZRVSaves needs both a signed target and ZRV status. sequencedSaves on its own
    // sequences every save.
    bool yes = (doc->zrv_status() && isSigned && c.sequencedZRVSaves) || (isSigned && c.sequencedSigSaves) ||
               c.sequencedSaves;
    *sequence = yes ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

}  // namespace ZRV
