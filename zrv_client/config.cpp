/*
 * Reads four boolean options from ZRV.ini in a given folder and renders them as a text report.
 * read records whether the file exists and its full path; each option falls back to its default
 * when the key or the file is missing, and any nonzero integer counts as true. report marks an
 * option "(default)" when its value equals the default passed beside it, and those defaults match
 * read's fallbacks.
 */
#include "zrv_client/config.h"

#include "platform/sys/profile.h"

namespace ZRV {

Configuration Configuration::read(const std::u16string& folder) {
    Configuration c;
    // Nothing is inserted between folder and the name, so folder must already end with a path
    // separator.
    c.path = folder + u"ZRV.ini";
    const char16_t* file = c.path.c_str();
    c.filePresent = sys::file_exists(file);
    c.forceSignBeforeSample = sys::GetPrivateProfileIntW(u"SigningOptions", u"ForceSignBeforeSample", 0, file) != 0;
    c.sequencedZRVSaves = sys::GetPrivateProfileIntW(u"SavingOptions", u"SequencedZRVSaves", 1, file) != 0;
    c.sequencedSigSaves = sys::GetPrivateProfileIntW(u"SavingOptions", u"SequencedSigSaves", 1, file) != 0;
    c.sequencedSaves = sys::GetPrivateProfileIntW(u"SavingOptions", u"SequencedSaves", 0, file) != 0;
    return c;
}

ZEM::String Configuration::report() const {
    // Each option becomes one line: a space, the name, a space and a tab, then true or false.
    auto flag = [](std::u16string& out, const char16_t* name, bool value, bool defaultValue) {
        out += u" ";
        out += name;
        out += u" \t";
        out += value ? u"true" : u"false";
        if (value == defaultValue) out += u" (default)";
        out += u"\n";
    };
    std::u16string r = u"ZRV Client version: 9.0\nPlotara version required: 9.0\n\n";
    r += filePresent ? u"Configuration, controlled via ZRV.ini:\n" : u"Configuration file not present, defaults will be used:\n";
    flag(r, u"ForceSignBeforeSample", forceSignBeforeSample, false);
    flag(r, u"SequencedZRVSaves", sequencedZRVSaves, true);
    flag(r, u"SequencedSigSaves", sequencedSigSaves, true);
    flag(r, u"SequencedSaves", sequencedSaves, false);
    r += u"\n";
    r += filePresent ? u"ZRV.ini configuration file path: " : u"Expected ZRV.ini configuration file path: ";
    r += path;
    r += u"\n";
    return ZEM::String(r);
}

}  // namespace ZRV
