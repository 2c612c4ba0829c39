#include "pkcs11/shared_library.h"

#include <utility>

#include "platform/module_loader.h"

namespace dokel::pkcs11 {

Result<SharedLibrary> SharedLibrary::open(const std::string& path) {
  // The loader takes a zero-terminated name: an embedded NUL would silently load another file.
  if (path.empty() || path.find('\0') != std::string::npos) {
    return fail("invalid module path");
  }
  auto handle = platform::loadLibrary(path);
  if (!handle) return fail(handle.error());
  return SharedLibrary(*handle);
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
  if (handle_ != nullptr && !kept_) platform::unloadLibrary(handle_);
  handle_ = nullptr;
  kept_ = false;
}

void* SharedLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return platform::librarySymbol(handle_, name);
}

}  // namespace dokel::pkcs11
