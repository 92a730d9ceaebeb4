// The host's add-ons: pieces of the host, each with a class the host
// registers for it, that an extension may switch off by disabling that class.
// They are listed in the host program folder's "AddOns.txt", one per line:
//   NAME|{ADD-ON GUID}|{CLASS GUID}|FLAGS
// where FLAGS is the host's flag word (8 in bits 2-3: the add-on is active).
// Blank lines and lines starting with '#' are skipped.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "interfaces/host.h"

namespace plotara {

class Host;

struct AddOn {
    std::u16string name;
    GUID addOn{};
    GUID classGuid{};
    DWORD flags = 0;
};

// A host has a handful of add-ons; a list longer than this is not one it wrote.
constexpr std::size_t kMaxAddOns = 256;

// The add-ons of a list file; a line that cannot be read is reported through
// `bad` (its number and why) and skipped, and reading stops after kMaxAddOns.
// No file: no add-ons.
std::vector<AddOn> read_addons(const std::filesystem::path& file, std::vector<std::string>& bad);

// Registers each add-on's class with the host's class-object manager.
void register_addon_classes(Host& host, const std::vector<AddOn>& addOns);

// One add-on as the application object's list hands it out.
com::Ptr<IHXFAddOn> make_addon_item(const AddOn& addOn);

}  // namespace plotara
