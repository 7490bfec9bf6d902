/*
 * Wraps dlopen and dlsym, keeping each thread's last loader error for LastLoadError. It also finds
 * the file that holds an address: ModuleDirectory hands a Lookup to dl_iterate_phdr, whose
 * callback FindObject records the matching object's name and stops the walk.
 */
#include "platform/DynLib.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <cstdint>

namespace platform {

namespace {
thread_local std::string g_lastError;
}

LibHandle LoadLibrary(const std::string& name) {
    // Clears any earlier error so that the dlerror after a failed dlopen reports this call.
    dlerror();
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* err = h ? nullptr : dlerror();
    g_lastError = err ? err : "";
    return h;
}

void* GetSymbol(LibHandle lib, const char* name) {
    if (!lib || !name) return nullptr;
    // A symbol's value may itself be null, so failure is judged by dlerror and not by the returned
    // pointer.
    dlerror();
    void* sym = dlsym(lib, name);
    const char* err = dlerror();
    g_lastError = err ? err : "";
    return err ? nullptr : sym;
}

void FreeLibrary(LibHandle lib) {
    if (lib) dlclose(lib);
}

std::string LastLoadError() { return g_lastError; }

namespace {
struct Lookup {
    uintptr_t address;
    std::string file;
    bool found = false;
};

int FindObject(dl_phdr_info* info, size_t, void* data) {
    auto* look = static_cast<Lookup*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        // Only loadable segments count, and the address must lie in [start, start + p_memsz).
        if (look->address >= start && look->address < start + ph.p_memsz) {
            look->found = true;
            look->file = info->dlpi_name ? info->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}
}  // namespace

std::string ModuleDirectory(const void* address) {
    Lookup look{reinterpret_cast<uintptr_t>(address), {}};
    dl_iterate_phdr(FindObject, &look);
    if (!look.found) return "";
    // The program itself has no name in the loader's list.
    if (look.file.empty()) look.file = "/proc/self/exe";
    char real[PATH_MAX];
    if (!realpath(look.file.c_str(), real)) return "";
    std::string path = real;
    const size_t slash = path.rfind('/');
    // A file directly under the root gives "/" rather than ""; /usr/lib/libx.so gives /usr/lib.
    return slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace platform
