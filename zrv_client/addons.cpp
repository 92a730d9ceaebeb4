/*
 * Finds the host add-ons that are active and appear in a fixed table of incompatible ones, tells
 * the person about them in a modal dialog built in memory, and disables the table's classes
 * through the host's class-object manager. disable_incompatible_addons drives the rest: it lists
 * the matching add-ons, reads the host's mode word, checks the stored "don't show again" setting,
 * and only then may show the dialog. The dialog's OK decides whether disabling happens, and its
 * check box is written back to the same setting. When disabling is chosen, every class in the
 * table is disabled, not only those whose add-ons were found active.
 */
#include "zrv_client/addons.h"

#include <algorithm>

#include "framework/hxf.h"
#include "platform/ui/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progress.h"
#include "zrv_client/resource.h"

namespace ZRV {

namespace {

// Pairs the GUID matched against each active add-on's class GUID with the class that is handed to
// DisableClass.
struct IncompatibleAddOn {
    GUID addOn;       // the add-on's class GUID as the host lists it
    GUID classToOff;  // the class disabled for it
};
const IncompatibleAddOn kIncompatible[] = {
    {guids::GUID_IncompatibleAddOn1, guids::GUID_IncompatibleAddOn1Class},
    {guids::GUID_IncompatibleAddOn2, guids::GUID_IncompatibleAddOn2Class},
};

// Read by warning_wanted and written after the dialog closes; a stored true means the warning is
// shown.
const char16_t kWarningSetting[] = u"zem\\zrv_client\\displaywarning";
// The template id and control ids used by show_addon_warning; kHelpButton is the command id that
// the dialog procedure treats as Help.
constexpr int kDialogId = 267, kTextId = 1101, kCheckId = 1102, kHelpButton = 9;

ZEM::String text(unsigned id) { return ZEM::String::load(ZEM::this_module(), id, true); }

// The warning is shown unless the person asked not to see it again; a
// setting never stored, or a store that cannot be read, shows it.
bool warning_wanted() {
    BOOL show = 1;
    IHXFSettings* settings = Hxf::settings_service();
    if (!settings || FAILED(settings->GetBool(kWarningSetting, &show))) return true;
    return show != 0;
}

// Grows the text and the dialog to fit the text, measured with the dialog's font.
void fit_text(ui::HWND dialog) {
    ui::HWND label = ui::GetDlgItem(dialog, kTextId);
    if (!label) return;
    std::u16string t = ui::window_text(label);
    auto font = reinterpret_cast<ui::HFONT>(ui::SendMessageW(dialog, 0x0031 /* WM_GETFONT */, 0, 0));
    ui::LONG width = 0, height = 0;
    // Measures each '\n'-separated line; because the test is start <= size, a trailing newline
    // adds a final empty line, so "a\n" measures "a" and then one empty line. The loop ends once
    // start reaches size + 1.
    for (std::size_t start = 0; start <= t.size();) {
        std::size_t end = t.find(u'\n', start);
        if (end == std::u16string::npos) end = t.size();
        ui::SIZE size{};
        std::u16string_view line(t.data() + start, end - start);
        // An empty line is measured as one space so that it still adds a line's height.
        ui::GetTextExtentPoint32W(font, line.empty() ? u" " : line.data(), line.empty() ? 1 : static_cast<int>(line.size()),
                                  &size);
        width = std::max(width, size.cx);
        height += size.cy;
        start = end + 1;
    }
    // The label sits 16 pixels in from the top-left, and the dialog is 32 wider and 96 taller than
    // the label's box.
    width += 16;
    height += 16;
    ui::MoveWindow(label, 16, 16, width, height, ui::FALSE);
    ui::MoveWindow(dialog, 0, 0, width + 32, height + 96, ui::FALSE);
}

}  // namespace

std::vector<std::u16string> incompatible_active_addons(IHXFApplication* app) {
    std::vector<std::u16string> names;
    com::Ptr<IHXFAddOnList> list;
    // A null app, or a host without the add-on list interface, gives an empty list.
    if (!app || FAILED(app->QueryInterface(IHXFAddOnList::iid, list.put_void())) || !list) return names;
    DWORD count = 0;
    if (FAILED(list->GetCount(&count))) return names;
    for (DWORD i = 0; i < count; ++i) {
        com::Ptr<IHXFAddOn> addOn;
        DWORD flags = 0;
        GUID id{};
        // An add-on is skipped when any call fails, or when its flags under kAddOnActiveMask are
        // not exactly kAddOnActive.
        if (FAILED(list->GetItem(i, addOn.put())) || !addOn || FAILED(addOn->GetFlags(&flags)) ||
            (flags & kAddOnActiveMask) != kAddOnActive || FAILED(addOn->GetClassGuid(&id)))
            continue;
        bool listed = std::any_of(std::begin(kIncompatible), std::end(kIncompatible),
                                  [&](const IncompatibleAddOn& a) { return a.addOn == id; });
        if (!listed) continue;
        com::Bstr name;
        // An add-on whose name cannot be read is left out, so the list can be shorter than the
        // number of matches.
        if (SUCCEEDED(addOn->GetName(name.put()))) names.emplace_back(name.view());
    }
    return names;
}

std::u16string addon_warning_text(const std::vector<std::u16string>& names) {
    // A single name takes the singular sentence, and any other count takes the plural one.
    std::u16string t(text(names.size() == 1 ? ids::kIncompatibleAddOn : ids::kIncompatibleAddOns).view());
    t += u"\n\n";
    for (const auto& n : names) t += u"  \u2022 " + n + u"\n";
    return t;
}

bool show_addon_warning(ui::HWND owner, const std::vector<std::u16string>& names, bool& dontShowAgain) {
    std::u16string message = addon_warning_text(names);
    std::u16string caption(text(ids::kCaptionClient).view());
    constexpr DWORD kButton = ui::WS_VISIBLE | ui::WS_TABSTOP;
    ui::DialogTemplate t{kDialogId,
                         caption.c_str(),
                         ui::WS_POPUP | ui::WS_CAPTION | ui::WS_SYSMENU,
                         {
                             {u"Static", message.c_str(), kTextId, ui::WS_VISIBLE},
                             {u"Button", u"&Don't show this message again", kCheckId, kButton | ui::BS_AUTOCHECKBOX},
                             {u"Button", u"Help", kHelpButton, kButton},
                             {u"Button", u"OK", ui::IDOK, kButton},
                         }};
    // Captured by reference into the dialog procedure; it is set only when OK or Cancel closes the
    // dialog.
    bool checked = false;
    ui::HWND dialog = ui::CreateDialogIndirectParamW(
        t, owner, [&checked](ui::HWND h, ui::UINT msg, ui::WPARAM w, ui::LPARAM l) -> ui::LRESULT {
            switch (msg) {
                // Sizes the label and the dialog to the message before anything else is handled.
                case ui::WM_INITDIALOG: fit_text(h); return 1;
                case ui::WM_COMMAND:
                    switch (ui::LOWORD(w)) {
                        case ui::IDOK:
                        case ui::IDCANCEL:
                            // The check box is read on Cancel as well as on OK, so "don't show
                            // again" is kept even when the person cancels.
                            checked = ui::IsDlgButtonChecked(h, kCheckId) == static_cast<ui::UINT>(ui::BST_CHECKED);
                            ui::EndDialog(h, ui::LOWORD(w));
                            return 0;
                        case kHelpButton:
                            // Help opens the host's help topic and leaves the dialog open.
                            if (IHXFApplication* app = Hxf::application()) app->ShowHelp(u"", u"DisabledAddonsWarning1");
                            return 0;
                    }
                    break;
            }
            return ui::DefWindowProcW(h, msg, w, l);
        });
    if (!dialog) return false;
    // Returns the code given to EndDialog, IDOK or IDCANCEL.
    ui::INT_PTR result = ui::RunModalLoop(dialog);
    if (ui::IsWindow(dialog)) ui::DestroyWindow(dialog);
    // Reported whatever the result, so the caller stores the choice even after Cancel.
    dontShowAgain = checked;
    // Only OK leads to disabling; Cancel leaves the add-ons as they are.
    return result == ui::IDOK;
}

void disable_incompatible_addons() {
    IHXFApplication* app = Hxf::application();
    std::vector<std::u16string> names = incompatible_active_addons(app);
    DWORD mode = 0;
    // With a null app the mode word stays 0.
    if (app) app->GetModeWord(0, &mode);
    bool disable = false;
    // Any nonzero mode word disables the classes without asking, even when no incompatible add-on
    // is active.
    if (mode != 0) {
        disable = true;
    } else if (names.empty()) {
        disable = false;
    } else if (!warning_wanted()) {
        disable = true;
    } else {
        // app is non-null here, because a null app yields no names.
        void* main = nullptr;
        app->GetMainWindow(&main);
        bool dontShowAgain = false;
        disable = show_addon_warning(static_cast<ui::HWND>(main), names, dontShowAgain);
        // The setting is stored as the inverse of the check box: checked stores 0, so
        // warning_wanted returns false next time.
        if (IHXFSettings* settings = Hxf::settings_service()) settings->SetBool(kWarningSetting, dontShowAgain ? 0 : 1);
    }
    if (!disable) return;
    IHXFClassObjectManager* manager = Hxf::class_object_manager();
    if (!manager) return;
    // Every class in the table is disabled, whichever add-ons were found active.
    for (const IncompatibleAddOn& a : kIncompatible) manager->DisableClass(Hxf::host_id(a.classToOff));
}

}  // namespace ZRV
