#include "pkcs11/pkcs11_init.h"

#include "pkcs11/cryptoki.h"

#include <cstdio>

#include "pkcs11/return_code.h"
#include "pkcs11/shared_library.h"

namespace dokel::pkcs11 {

std::uint32_t callInitializeWithNullArgs(const char* path) {
  if (path == nullptr) return CKR_FUNCTION_FAILED;
  auto library = SharedLibrary::open(path);
  if (!library) return CKR_FUNCTION_FAILED;
  library->keepLoaded();
  auto initialize = reinterpret_cast<CK_C_Initialize>(library->symbol("C_Initialize"));
  if (initialize == nullptr) return CKR_FUNCTION_FAILED;
  return static_cast<std::uint32_t>(initialize(nullptr));
}

Status initializeWithNullArgs(const std::string& path) {
  const std::uint32_t rv = callInitializeWithNullArgs(path.c_str());
  if (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) return {};
  char text[64];
  std::snprintf(text, sizeof text, "C_Initialize(NULL) returned 0x%x", static_cast<unsigned>(rv));
  return std::unexpected(Error::withPayload(std::string(text), ReturnCode{rv}));
}

}  // namespace dokel::pkcs11
