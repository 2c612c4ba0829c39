#include <stdlib.h>

#include "support/scoped_env.h"

namespace dokel::testing {

void setProcessVariable(const std::string& name, const char* value) {
  if (value != nullptr) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace dokel::testing
