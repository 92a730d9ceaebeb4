// The ZRV client's options from ZRV.ini in the host program's folder, and
// the configuration report every new document records.
#pragma once

#include <string>

#include "framework/zem_string.h"

namespace ZRV {

struct Configuration {
    bool forceSignBeforeSample = false;
    bool sequencedZRVSaves = true;
    bool sequencedSigSaves = true;
    bool sequencedSaves = false;
    bool filePresent = false;
    std::u16string path;  // the full path of ZRV.ini

    // Reads folder + "ZRV.ini"; missing keys (or file) keep the defaults.
    static Configuration read(const std::u16string& folder);
    // The report recorded in the audit log, each line ended by "\n".
    ZEM::String report() const;
};

}  // namespace ZRV
