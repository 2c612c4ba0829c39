#pragma once

#include <string>
#include <string_view>

namespace dokel::platform {

// Read access to environment variables, behind an interface so that tests can hand in their own.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; empty when it is unset.
  virtual std::string get(std::string_view name) const = 0;
};

// The environment of the running process.
const Environment& processEnvironment();

}  // namespace dokel::platform
