#pragma once

// The system's library loader: load a module file by path, look up its exports, unload it.

#include <string>

#include "core/error.h"

namespace dokel::platform {

// A loaded library; nullptr is no library.
using LibraryHandle = void*;

// Loads path with every symbol resolved at once and kept local to the library (Linux), or with
// the library's own folder searched first for its dependencies (Windows). The error is the
// loader's message. path is UTF-8 and must not be empty or hold a NUL.
Result<LibraryHandle> loadLibrary(const std::string& path);

// The address of an exported symbol, or nullptr.
void* librarySymbol(LibraryHandle library, const char* name);

void unloadLibrary(LibraryHandle library);

}  // namespace dokel::platform
