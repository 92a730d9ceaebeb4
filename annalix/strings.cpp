// The audit log's string table.
#include "annalix/resource.h"
#include "framework/zem_string.h"

namespace {
using namespace Annalix::ids;
// Each entry pairs a resource id with its text, and the middle field is zero in every entry. Texts
// holding %1 and %2 are patterns whose markers are filled in where they are used. The string table
// test loads number 196 and expects the template message, so renumbering the ids changes what
// callers receive.
const sys::StringResource kStrings[] = {
    {kCaptionAuditLog, 0, u"Audit Log"},
    {kCopyFailed, 0, u"Unable to copy to clipboard at present."},
    {kMenuCopy, 0, u"&Copy Audit Log"},
    {kMenuPrint, 0, u"&Print Audit Log..."},
    // Pairs of type and pattern, separated by "|" in the table and by zeros when used.
    {kExportFilter, 0, u"Audit Log XML File (*.xml)|*.xml|Audit Log HTML File (*.html)|*.html|Audit Log Text File (*.txt)|*.txt|"},
    {kExportTitle, 0, u"Export Audit Log"},
    {kViewName, 0, u"Audit Log"},
    {kCommandView, 0, u"Audit Log"},
    {kCommandViewHint, 0, u"Show the Audit Log window"},
    {kCommandAddEntry, 0, u"Add Audit Log Entry..."},
    {kCommandAddEntryHint, 0, u"Add an Event entry and Event Details to the Audit Log"},
    {kUndo, 0, u"Undo %1"},
    {kRedo, 0, u"Redo %1"},
    {kUserEntry, 0, u"User Entry"},
    {kInvalidAuditLog, 0, u"Invalid Audit Log."},
    {kInvalidTemplate, 0, u"Invalid required information template file."},
    {kFailedToOpenWindow, 0, u"Failed to open window for printing"},
    {kPrintFailed, 0, u"The audit log could not be printed: %1."},
    {kFormPageFailed, 0, u"The required information form could not be shown: %1."},
    {kExportFailed, 0, u"The audit log could not be exported to \"%1\".%2"},
    {kAnalyzingConfiguration, 0, u"Audit Log Analyzing Plotara Configuration"},
};
}  // namespace

// Hands kStrings to the framework macro; the string table test reads its entries back by id
// through ZEM::String::load on this module.
ZEM_MODULE_STRINGS(kStrings)
