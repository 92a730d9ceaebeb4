// String-table and dialog ids of the audit-log extension.
#pragma once

namespace Annalix::ids {
constexpr unsigned kCaptionAuditLog = 101;     // "Audit Log"
constexpr unsigned kDialogProgress = 104;      // the progress dialog
constexpr unsigned kDialogAddEntry = 105;      // "Add Audit Log Entry"
constexpr unsigned kCopyFailed = 107;          // "Unable to copy to clipboard at present."
constexpr unsigned kHelpGlyph = 151;           // the view's help button bitmap
constexpr unsigned kMenuCopy = 193;            // "&Copy Audit Log"
constexpr unsigned kMenuPrint = 194;           // "&Print Audit Log..."
constexpr unsigned kExportFilter = 198;        // the export dialog's file types
constexpr unsigned kExportTitle = 199;         // "Export Audit Log"
constexpr unsigned kViewName = 106;            // "Audit Log"
constexpr unsigned kCommandView = 114;         // "Audit Log"
constexpr unsigned kCommandViewHint = 115;
constexpr unsigned kCommandAddEntry = 152;     // "Add Audit Log Entry..."
constexpr unsigned kCommandAddEntryHint = 153;
constexpr unsigned kUndo = 190;                // "Undo %1"
constexpr unsigned kRedo = 191;                // "Redo %1"
constexpr unsigned kUserEntry = 192;           // "User Entry"
constexpr unsigned kInvalidAuditLog = 195;     // "Invalid Audit Log."
constexpr unsigned kInvalidTemplate = 196;     // "Invalid required information template file."
constexpr unsigned kAnalyzingConfiguration = 197;  // "Audit Log Analyzing Plotara Configuration"
constexpr unsigned kFailedToOpenWindow = 200;  // "Failed to open window for printing"
constexpr unsigned kExportFailed = 201;        // %1 the file, %2 why
constexpr unsigned kPrintFailed = 230;         // %1 why
constexpr unsigned kFormPageFailed = 231;      // %1 why

constexpr int kProgressBar = 1004;
constexpr int kCancel = 2;
}  // namespace Annalix::ids
