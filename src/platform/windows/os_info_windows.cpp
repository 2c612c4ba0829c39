#include <windows.h>

#include <cstdio>

#include "platform/os_info.h"

namespace dokel::platform {
namespace {

// RtlGetVersion lives in ntdll and reports the kernel's own numbers; GetVersionEx would report
// what the application's manifest is allowed to see.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

const char* osName() {
  return "windows";
}

std::string osVersion() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtlGetVersion == nullptr) return {};
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtlGetVersion(&info) != 0) return {};
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>(info.dwMajorVersion),
                static_cast<int>(info.dwMinorVersion), static_cast<int>(info.dwBuildNumber));
  return text;
}

}  // namespace dokel::platform
