#pragma once

// Sets an environment variable for the life of the object and restores the old value after.

#include <filesystem>
#include <string>

namespace dokel::testing {

class ScopedEnv {
 public:
  // value nullptr: the variable is unset while the object lives.
  ScopedEnv(std::string name, const char* value);
  // A path in the form the program reads paths from the environment in.
  ScopedEnv(std::string name, const std::filesystem::path& value)
      : ScopedEnv(std::move(name), value.string().c_str()) {}
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

// Sets (value not nullptr) or unsets the variable for this process and the programs it starts.
// The value is UTF-8 text.
void setProcessVariable(const std::string& name, const char* value);

}  // namespace dokel::testing
