/*
 * Provides command objects that an extension makes through CommandObjectClass and fills in exactly
 * once with Define, after which the getters report the stored values. Before Define every getter
 * returns E_UNEXPECTED, so the host can tell an unfilled object from a defined one.
 */
#include "host/commands.h"

#include <string>

#include "host/com_text.h"

namespace plotara {

namespace {

class CommandObject final : public com::Object<IHXFCommand, IHXFCommandSetup> {
public:
    HRESULT GetId(HostId* id) override { return give(id, id_); }
    HRESULT GetMenuPath(BSTR* path) override { return give_text(path, path_); }
    HRESULT GetText(BSTR* text) override { return give_text(text, text_); }
    HRESULT GetFlags(DWORD* flags) override { return give(flags, flags_); }
    HRESULT GetIcon(DWORD* icon) override { return give(icon, icon_); }
    HRESULT GetGroup(BSTR* group) override { return give_text(group, group_); }
    HRESULT Define(HostId id, const OLECHAR* menuPath, const OLECHAR* text, DWORD flags, DWORD icon,
                   const OLECHAR* group, const OLECHAR* text1, const OLECHAR* text2) override {
        // A second Define gives E_UNEXPECTED and identifier 0 gives E_INVALIDARG, neither changing
        // the object; null texts are stored as empty strings.
        if (defined_) return E_UNEXPECTED;
        if (!id) return E_INVALIDARG;
        defined_ = true;
        id_ = id;
        path_ = text_of(menuPath);
        text_ = text_of(text);
        flags_ = flags;
        icon_ = icon;
        group_ = text_of(group);
        text1_ = text_of(text1);
        text2_ = text_of(text2);
        return S_OK;
    }

private:
    // An object asked before it was defined has nothing to tell.
    HRESULT give(DWORD* out, DWORD value) const {
        // The stored value, 0 before Define, is written even then, but the result is E_UNEXPECTED
        // until the object is defined.
        if (!out) return E_POINTER;
        *out = value;
        return defined_ ? S_OK : E_UNEXPECTED;
    }
    HRESULT give_text(BSTR* out, const std::u16string& value) const {
        if (!out) return E_POINTER;
        *out = defined_ ? make_bstr(value) : nullptr;
        return defined_ ? S_OK : E_UNEXPECTED;
    }
    bool defined_ = false;
    HostId id_ = 0;
    std::u16string path_, text_, group_, text1_, text2_;
    DWORD flags_ = 0, icon_ = 0;
};

class CommandObjectClass final : public com::Object<IHXFHostClass> {
public:
    HRESULT CreateObject(IUnknown*, IUnknown*, IUnknown*, DWORD flags, IUnknown** out) override {
        if (!out) return E_POINTER;
        // Asked with the kCommandsSetUp flag, the class makes nothing and answers S_FALSE with a
        // null out pointer; any other flag value gives a new undefined command object.
        if (flags == host_ids::kCommandsSetUp) {
            *out = nullptr;
            return S_FALSE;
        }
        *out = static_cast<IHXFCommand*>(new CommandObject);
        return S_OK;
    }
};

}  // namespace

com::Ptr<IHXFHostClass> make_command_object_class() { return com::make<CommandObjectClass>(); }

}  // namespace plotara
