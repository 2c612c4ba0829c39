#include "support/scoped_env.h"

#include <cstdlib>

namespace dokel::testing {

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    old_ = old;
    hadOld_ = true;
  }
  setProcessVariable(name_, value);
}

ScopedEnv::~ScopedEnv() {
  setProcessVariable(name_, hadOld_ ? old_.c_str() : nullptr);
}

}  // namespace dokel::testing
