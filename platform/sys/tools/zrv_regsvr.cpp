// zrv-regsvr: the platform's registration tool. Loads a self-registering
// library and calls its registration entry (DllRegisterServer), as an
// installer does once, with the rights of whoever runs it.
// Exit 0 when the entry succeeded, 1 when it failed, 2 on a usage error or a
// library that cannot be loaded or has no such entry.
#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/com/hresult.h"
#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"
#include "platform/sys/module.h"

namespace {

constexpr char kUsage[] =
    "Usage: zrv-regsvr LIBRARY\n"
    "Loads LIBRARY (a path) and calls its DllRegisterServer; says whether it succeeded.\n"
    "The machine's registry is under $ZRV_MACHINE_DIR (default /var/lib/zrv).\n"
    "Exit status: 0 registered, 1 the registration failed, 2 usage error or a library\n"
    "that cannot be loaded or registers nothing.\n";

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// "0x80070005 (Access is denied.)", or the number alone when the system has no text.
std::string described(std::uint32_t code) {
    std::u16string why = sys::system_message(code);
    while (!why.empty() && (why.back() == u'\n' || why.back() == u'\r')) why.pop_back();
    return why.empty() ? hex(code) : hex(code) + " (" + sys::utf16_to_utf8(why) + ")";
}

// Why the loader refused the library, in its own words: the module layer
// keeps only an error number, so the library is offered to the loader once
// more for its message, without the path it repeats at the front.
std::string load_failure(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
        ::dlclose(handle);
        return "it is not a library this program can use";
    }
    const char* why = ::dlerror();
    std::string text = why ? why : "the loader gave no reason";
    if (text.compare(0, path.size() + 2, path + ": ") == 0) text.erase(0, path.size() + 2);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (argc != 2 || argv[1][0] == '\0') {
        std::cerr << "zrv-regsvr: one library is needed\n" << kUsage;
        return 2;
    }
    const std::string path = argv[1];
    sys::HMODULE library = sys::LoadLibraryW(sys::utf8_to_utf16(path).c_str());
    if (!library) {
        std::cerr << "zrv-regsvr: " << path << " could not be loaded: " << load_failure(path) << "\n";
        return 2;
    }
    using Entry = HRESULT (*)();
    auto entry = reinterpret_cast<Entry>(sys::GetProcAddress(library, "DllRegisterServer"));
    if (!entry) {
        std::cerr << "zrv-regsvr: " << path << " is not self-registering: it has no DllRegisterServer\n";
        sys::FreeLibrary(library);
        return 2;
    }
    const HRESULT hr = entry();
    sys::FreeLibrary(library);
    if (FAILED(hr)) {
        std::cerr << "zrv-regsvr: DllRegisterServer in " << path << " failed: "
                  << described(static_cast<std::uint32_t>(hr)) << "\n";
        return 1;
    }
    std::cout << "DllRegisterServer in " << path << " succeeded.\n";
    return 0;
}
