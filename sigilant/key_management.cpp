#include "sigilant/key_management.h"

#include "framework/hxf.h"
#include "framework/zem_string.h"
#include "platform/ui/msgbox.h"
#include "sigilant/resource.h"

namespace Sigilant {

void ShowKeyManagement(ui::HWND owner) {
    if (!owner)
        if (IHXFApplication* app = Hxf::application()) {
            void* main = nullptr;
            app->GetMainWindow(&main);
            owner = static_cast<ui::HWND>(main);
        }
    const ZEM::String caption = ZEM::String::load(ZEM::this_module(), ids::kSignatureCaption, true);
    ui::MessageBoxW(owner, u"Certificate management is not available yet.", caption.c_str(),
                    ui::MB_OK | ui::MB_ICONINFORMATION);
}

}  // namespace Sigilant
