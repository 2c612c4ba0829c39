#include <cstdio>
#include <cstdlib>

#include "invariant.h"

namespace dokel::fuzz {

void invariantBroken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace dokel::fuzz
