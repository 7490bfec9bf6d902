// Run-time library loading (dlopen/dlsym), the stand-in for LoadLibrary/GetProcAddress.
#pragma once
#include <string>

namespace platform {

using LibHandle = void*;

// Loads a shared library by file name or path; nullptr on failure.
LibHandle LoadLibrary(const std::string& name);
// Looks a symbol up by its exact name; nullptr when missing or lib is null.
void* GetSymbol(LibHandle lib, const char* name);
void FreeLibrary(LibHandle lib);
// Text of the last loader error ("" when none).
std::string LastLoadError();
// The folder of the loaded file (program or shared library) that holds
// `address`, without a trailing slash; "" when it cannot be told.
std::string ModuleDirectory(const void* address);

}  // namespace platform
