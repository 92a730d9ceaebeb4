/*
 * Maps the Windows module calls onto the dynamic loader. A module handle is an object's load base,
 * found through dladdr or by walking dl_iterate_phdr. Each lookup borrows a loader handle with
 * dlopen and drops it with dlclose. LoadLibraryW keeps its dlopen reference for FreeLibrary to
 * drop. String tables sit in a process-wide registry under a reader-writer lock, so lookups run
 * side by side while registration is exclusive.
 */
#include "platform/sys/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/sys/codepage.h"
#include "platform/sys/errors.h"

namespace sys {
namespace {

// Maps each module handle to a table pointer and an entry count; entries are not copied, so the
// caller's array must stay alive while registered.
struct Registry {
    std::shared_mutex lock;
    std::map<HMODULE, std::pair<const StringResource*, std::size_t>> tables;
};
Registry& registry() {
    static Registry* r = new Registry;  // outlives every module's exit handlers
    return *r;
}
std::atomic<LANGID> g_language{LANG_ENGLISH_US};

// Base address of the first loaded segment of each object, as dladdr reports it.
struct Found {
    const char16_t* wanted;
    HMODULE module = nullptr;
};

std::u16string base_name(std::u16string_view path) {
    auto slash = path.find_last_of(u'/');
    return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

// The first loadable segment gives where file offset 0 lies: load bias plus the segment's address
// minus its file offset. For example, bias 0x7f0000000000, address 0x1000 and offset 0x1000 give
// 0x7f0000000000. An object without a loadable segment gives null.
HMODULE object_base(const dl_phdr_info* info) {
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
            return reinterpret_cast<HMODULE>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr -
                                             info->dlpi_phdr[i].p_offset);
    return nullptr;
}
}  // namespace

HMODULE module_from_address(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info)) return nullptr;
    return info.dli_fbase;
}

HMODULE GetModuleHandleW(const char16_t* name) {
    Found f{name};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* f = static_cast<Found*>(data);
            if (!f->wanted) {  // the first object listed is the program itself
                f->module = object_base(info);
                return 1;
            }
            // When a name is wanted, objects listed without a name are skipped.
            if (!info->dlpi_name || !*info->dlpi_name) return 0;
            std::u16string path = utf8_to_utf16(info->dlpi_name);
            std::u16string wanted(f->wanted);
            // The full path or its last component must match code unit for code unit, so case
            // counts.
            if (path == wanted || base_name(path) == wanted) {
                f->module = object_base(info);
                return 1;
            }
            return 0;
        },
        &f);
    return f.module;
}

std::u16string module_file_name(HMODULE module) {
    // Null and the program's own handle both resolve through /proc/self/exe; a failed read gives
    // an empty string.
    if (!module || module == GetModuleHandleW(nullptr)) {
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        return n > 0 ? utf8_to_utf16(std::string_view(buf, static_cast<std::size_t>(n))) : std::u16string();
    }
    Dl_info info{};
    if (!dladdr(module, &info) || !info.dli_fname) return {};
    return utf8_to_utf16(info.dli_fname);
}

namespace {

// The loader's handle of a loaded module, with one more reference (drop it
// with dlclose); null when the module is not loaded.
void* loader_handle(HMODULE module) {
    if (!module) return nullptr;
    if (module == GetModuleHandleW(nullptr)) return dlopen(nullptr, RTLD_NOW);
    Dl_info info{};
    // Only an exact module base is accepted, not an address inside the image; RTLD_NOLOAD finds an
    // object already loaded and adds a reference without loading anything.
    if (!dladdr(module, &info) || info.dli_fbase != module || !info.dli_fname) return nullptr;
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

HMODULE LoadLibraryW(const char16_t* name) {
    void* handle = name && *name ? dlopen(utf16_to_utf8(name).c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    link_map* map = nullptr;
    HMODULE module = nullptr;
    // The dynamic section lies inside the object's image, so the handle built from its address
    // equals what dladdr reports as that object's base.
    if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) module = module_from_address(map->l_ld);
    if (!module) {
        if (handle) dlclose(handle);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return module;  // the reference dlopen took is FreeLibrary's to drop
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    void* handle = loader_handle(module);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* address = procName ? dlsym(handle, procName) : nullptr;
    // The borrowed reference is dropped at once; the returned address stays usable only while the
    // module stays loaded.
    dlclose(handle);
    if (!address) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

int FreeLibrary(HMODULE module) {
    void* handle = loader_handle(module);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    dlclose(handle);  // the reference loader_handle took
    // The second dlclose drops the reference LoadLibraryW kept, and its result alone decides the
    // return value.
    return dlclose(handle) == 0 ? 1 : 0;
}

void register_string_table(HMODULE module, const StringResource* entries, std::size_t count) {
    std::unique_lock g(registry().lock);
    // A second registration for the same module replaces the first.
    registry().tables[module] = {entries, count};
}

void unregister_string_table(HMODULE module) {
    std::unique_lock g(registry().lock);
    registry().tables.erase(module);
}

bool find_string_resource(HMODULE module, std::uint32_t id, LANGID language, std::u16string_view& out) {
    std::shared_lock g(registry().lock);
    auto it = registry().tables.find(module);
    if (it == registry().tables.end()) return false;
    const StringResource *exact = nullptr, *neutral = nullptr, *any = nullptr;
    // Only the first match of each kind is kept. For example, entries (5, 0x0409) and (5,
    // LANG_NEUTRAL) asked for in 0x0407 yield the neutral one.
    for (std::size_t i = 0; i < it->second.second; ++i) {
        const StringResource& e = it->second.first[i];
        if (e.id != id) continue;
        if (e.language == language && !exact) exact = &e;
        if (e.language == LANG_NEUTRAL && !neutral) neutral = &e;
        if (!any) any = &e;
    }
    const StringResource* hit = exact ? exact : neutral ? neutral : any;
    // A matching entry whose text is null counts as not found.
    if (!hit || !hit->text) return false;
    out = hit->text;
    return true;
}

LANGID application_language() { return g_language.load(); }
void set_application_language(LANGID language) { g_language.store(language); }

}  // namespace sys
