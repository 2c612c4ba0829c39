#pragma once

// What the anonymous usage summary says about the machine: the operating system's name and
// version, and the processor architecture the helper was built for.

#include <string>

namespace dokel::platform {

// "windows" or "linux".
const char* osName();

// The system's own version text, unfiltered: the kernel's version numbers "major.minor.build"
// on Windows, the kernel release on Linux. Empty when the system does not tell.
std::string osVersion();

// The build target's architecture: "amd64" on x86-64, "arm64" on AArch64.
constexpr const char* archName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace dokel::platform
