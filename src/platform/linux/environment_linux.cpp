#include <cstdlib>
#include <string>

#include "platform/environment.h"

namespace dokel::platform {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::string get(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? value : "";
  }
};

}  // namespace

const Environment& processEnvironment() {
  static const ProcessEnvironment env;
  return env;
}

}  // namespace dokel::platform
