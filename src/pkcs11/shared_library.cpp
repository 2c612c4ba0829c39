#include "pkcs11/shared_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <utility>

namespace dokel::pkcs11 {

Result<SharedLibrary> SharedLibrary::Open(const std::string& path) {
  // The loader takes a zero-terminated name: an embedded NUL would silently load another file.
  if (path.empty() || path.find('\0') != std::string::npos) {
    return fail("invalid module path");
  }
#ifdef _WIN32
  HMODULE handle = ::LoadLibraryA(path.c_str());
  if (handle == nullptr) {
    return fail("LoadLibrary failed: error " + std::to_string(::GetLastError()));
  }
  return SharedLibrary(reinterpret_cast<void*>(handle));
#else
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* message = ::dlerror();
    return fail(message != nullptr ? message : "dlopen failed");
  }
  return SharedLibrary(handle);
#endif
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), kept_(std::exchange(other.kept_, false)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
    kept_ = std::exchange(other.kept_, false);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  reset();
}

void SharedLibrary::reset() {
  if (handle_ != nullptr && !kept_) {
#ifdef _WIN32
    ::FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    ::dlclose(handle_);
#endif
  }
  handle_ = nullptr;
  kept_ = false;
}

void* SharedLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
  return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
  return ::dlsym(handle_, name);
#endif
}

}  // namespace dokel::pkcs11
