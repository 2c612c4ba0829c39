#include <dlfcn.h>

#include "platform/module_loader.h"

namespace dokel::platform {

Result<LibraryHandle> loadLibrary(const std::string& path) {
  // RTLD_LOCAL: two vendors' modules never bind to each other's symbols.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = ::dlerror();
    return fail(message != nullptr ? message : "dlopen failed");
  }
  return handle;
}

void* librarySymbol(LibraryHandle library, const char* name) {
  return ::dlsym(library, name);
}

void unloadLibrary(LibraryHandle library) {
  ::dlclose(library);
}

}  // namespace dokel::platform
