#include <windows.h>

#include "platform/module_loader.h"
#include "platform/windows/wide_text.h"

namespace dokel::platform {

Result<LibraryHandle> loadLibrary(const std::string& path) {
  const std::wstring wide = windows::widen(path);
  if (wide.empty()) return fail("invalid module path");
  // With a full path the module's own folder is searched first for the DLLs it needs, as a
  // vendor's installer expects; a bare name keeps the standard search order.
  const bool fullPath = wide.find_first_of(L"\\/") != std::wstring::npos;
  // No "cannot find the DLL" dialog box for a missing dependency: the error comes back instead.
  const UINT previousMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle =
      ::LoadLibraryExW(wide.c_str(), nullptr, fullPath ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  const DWORD err = ::GetLastError();
  ::SetErrorMode(previousMode);
  if (handle == nullptr) {
    return fail("LoadLibrary " + path + ": " + windows::systemErrorText(err));
  }
  return reinterpret_cast<LibraryHandle>(handle);
}

void* librarySymbol(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(LibraryHandle library) {
  ::FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace dokel::platform
