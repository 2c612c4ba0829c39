#pragma once

// Resident memory of a process, from /proc/<pid>/status.

#include <sys/types.h>

#include <cstdint>

namespace dokel::bench {

// VmRSS and VmHWM in bytes; 0 when unreadable.
std::uint64_t residentBytes(pid_t pid);
std::uint64_t peakResidentBytes(pid_t pid);
// Starts a new peak (VmHWM = VmRSS) through /proc/<pid>/clear_refs; false when refused.
bool resetPeak(pid_t pid);

}  // namespace dokel::bench
