#pragma once

// Owner of one handle of the operating system's library loader.

#include <string>

#include "core/error.h"

namespace dokel::pkcs11 {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  // Loads path with every symbol resolved now and kept local to the library, so two vendors'
  // modules never bind to each other's symbols. The error is the loader's message.
  static Result<SharedLibrary> open(const std::string& path);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The address of an exported symbol, or nullptr.
  void* symbol(const char* name) const;
  bool isOpen() const { return handle_ != nullptr; }

  // Keeps the library mapped until the process ends. A PKCS#11 module that was initialised is
  // never finalised, so unmapping it would leave its threads and callbacks pointing at nothing.
  void keepLoaded() { kept_ = true; }
  // Unloads now (unless kept).
  void reset();

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
  bool kept_ = false;
};

}  // namespace dokel::pkcs11
