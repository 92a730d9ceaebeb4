/*
 * Reads the host's add-on list file into AddOn records and turns each record into COM objects. An
 * AddOnItem reports a record's name, add-on GUID and flag word through IHXFAddOn. An AddOnClass is
 * registered with the host's class-object manager under the host add-on category. read_addons
 * checks each line and collects the reason for every skipped line, and register_addon_classes and
 * make_addon_item then work from the records it returns.
 */
#include "host/addons.h"

#include <fstream>

#include "host/com_text.h"
#include "host/host.h"
#include "platform/com/guid.h"
#include "platform/sys/codepage.h"

namespace plotara {

namespace {

// Holds its own copy of the record, moved in at construction, so the item does not depend on the
// host's list afterwards.
class AddOnItem final : public com::Object<IHXFAddOn> {
public:
    explicit AddOnItem(AddOn a) : a_(std::move(a)) {}
    HRESULT GetFlags(DWORD* flags) override {
        if (!flags) return E_POINTER;
        *flags = a_.flags;
        return S_OK;
    }
    HRESULT GetClassGuid(GUID* guid) override {
        if (!guid) return E_POINTER;
        *guid = a_.addOn;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = make_bstr(a_.name);
        return S_OK;
    }

private:
    AddOn a_;
};

// The class the host registers for an add-on: disabling it switches the add-on off.
class AddOnClass final : public com::Object<IHXFClassObject> {
public:
    // The type is the host identifier the host gives the class GUID, looked up once when the
    // object is made.
    AddOnClass(Host& host, const AddOn& a) : type_(host.host_id(a.classGuid)), id_(a.classGuid), name_(a.name) {}
    HRESULT GetType(DWORD* type) override {
        if (!type) return E_POINTER;
        *type = type_;
        return S_OK;
    }
    // Every add-on class reports the same category GUID, so callers cannot tell add-on classes
    // apart through this method.
    HRESULT GetClassId(const GUID** id) override {
        if (!id) return E_POINTER;
        *id = &guids::CATID_HostAddOn;
        return S_OK;
    }
    HRESULT GetName(BSTR* name) override {
        if (!name) return E_POINTER;
        *name = make_bstr(name_);
        return S_OK;
    }
    // Add-on classes are told apart here: only the record's own class GUID matches, and a null
    // pointer gives S_FALSE.
    HRESULT IsSameClass(const GUID* id) override { return id && *id == id_ ? S_OK : S_FALSE; }

private:
    DWORD type_;
    GUID id_;
    std::u16string name_;
};

// Splits at every separator and keeps empty fields, so "a|b||c" gives four parts with an empty
// third, and an empty line gives one empty part.
std::vector<std::string> split(const std::string& line, char at) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = line.find(at, start);
        parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

std::vector<AddOn> read_addons(const std::filesystem::path& file, std::vector<std::string>& bad) {
    std::vector<AddOn> addOns;
    std::ifstream in(file);
    std::string line;
    // n counts every line read, blank and comment lines included, so the reported numbers match
    // the line numbers of the file itself.
    for (int n = 1; std::getline(in, line); ++n) {
        // Drops a trailing carriage return so files with CRLF line ends parse the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The limit is checked before a data line is parsed, so the first data line after 256 kept
        // add-ons is reported even if it is malformed.
        if (addOns.size() == kMaxAddOns) {
            bad.push_back("line " + std::to_string(n) + ": more than " + std::to_string(kMaxAddOns) +
                          " add-ons; the rest are left out");
            break;
        }
        std::vector<std::string> f = split(line, '|');
        AddOn a;
        unsigned long flags = 0;
        char* end = nullptr;
        // Base 0 lets FLAGS be decimal, hex with 0x or octal with a leading 0; end is read below
        // only after the field count and a non-empty flag field were checked.
        if (f.size() == 4) flags = std::strtoul(f[3].c_str(), &end, 0);
        // A line is kept only with exactly four fields, a non-empty name, two readable GUIDs and a
        // flag field that is wholly a number fitting 32 bits; a flag field of 8x leaves end at the
        // x and the line is reported.
        if (f.size() != 4 || f[0].empty() || !com::guid_from_text(sys::utf8_to_utf16(f[1]), a.addOn) ||
            !com::guid_from_text(sys::utf8_to_utf16(f[2]), a.classGuid) || f[3].empty() || *end || flags > 0xFFFFFFFFul) {
            bad.push_back("line " + std::to_string(n) + ": expected NAME|{ADD-ON GUID}|{CLASS GUID}|FLAGS; the line is left out");
            continue;
        }
        a.name = sys::utf8_to_utf16(f[0]);
        a.flags = static_cast<DWORD>(flags);
        addOns.push_back(std::move(a));
    }
    return addOns;
}

void register_addon_classes(Host& host, const std::vector<AddOn>& addOns) {
    for (const AddOn& a : addOns) {
        auto cls = com::make<AddOnClass>(host, a);
        host.class_objects()->RegisterClassObject(cls.get());
    }
}

com::Ptr<IHXFAddOn> make_addon_item(const AddOn& addOn) { return com::make<AddOnItem>(addOn); }

}  // namespace plotara
