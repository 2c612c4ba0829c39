#pragma once

namespace dokel::fuzz {

// Stops the run with a message: a broken invariant is a fault like a crash, and libFuzzer keeps
// the input that caused it.
[[noreturn]] void invariantBroken(const char* what);

inline void check(bool holds, const char* what) {
  if (!holds) invariantBroken(what);
}

}  // namespace dokel::fuzz
