#pragma once

// The second initialisation, for modules that refuse the initialisation-arguments record.

#include <cstdint>
#include <string>

#include "core/error.h"

namespace dokel::pkcs11 {

// Calls the module's exported C_Initialize with a null argument pointer. CKR_OK and
// CKR_CRYPTOKI_ALREADY_INITIALIZED succeed; any other code gives
// "C_Initialize(NULL) returned 0x<code>".
Status initializeWithNullArgs(const std::string& path);

// Loads path with the operating system's loader (the handle is kept for the life of the process,
// so the loader counts it against the module already in use), calls its exported C_Initialize
// with a null pointer and returns the code; CKR_FUNCTION_FAILED when the file cannot be loaded or
// has no such export.
std::uint32_t callInitializeWithNullArgs(const char* path);

}  // namespace dokel::pkcs11
