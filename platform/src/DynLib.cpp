#include "platform/DynLib.h"

#include <dlfcn.h>

namespace platform {

namespace {
thread_local std::string g_lastError;
}

LibHandle LoadLibrary(const std::string& name) {
    dlerror();
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    const char* err = h ? nullptr : dlerror();
    g_lastError = err ? err : "";
    return h;
}

void* GetSymbol(LibHandle lib, const char* name) {
    if (!lib || !name) return nullptr;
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

}  // namespace platform
