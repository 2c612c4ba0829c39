#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace dokel::state {

inline constexpr int kDefaultPort = 31443;

// The editor's web site origin, "http://localhost:83" and "http://localhost:4200".
std::vector<std::string> defaultAllowedOrigins();

// The helper's settings: the "NuvariDokelService" section of "appsettings.json" beside the
// executable. Read once at start and passed by value.
struct Config {
  int Port = kDefaultPort;                  // loopback HTTP port
  std::vector<std::string> Pkcs11LibPaths;  // extra PKCS#11 modules to try
  std::vector<std::string> AllowedOrigins = defaultAllowedOrigins();  // exact-match CORS origins
  std::optional<bool> AutoUpdate;                                     // absent: on

  // True unless AutoUpdate is explicitly false.
  bool autoUpdateEnabled() const { return AutoUpdate.value_or(true); }
};

// Reads the configuration file at path. A missing file gives the defaults; an unreadable file,
// invalid JSON, a member of the wrong type or a port outside 0-65535 is an error.
Result<Config> loadConfig(const std::string& path);

// The configuration in text, the contents of such a file, with the same rules.
Result<Config> parseConfig(std::string_view text);

// "appsettings.json" in the directory of the running executable.
Result<std::string> configPath();

// The configured port, or kDefaultPort when the file cannot be found or read.
int configuredPort();

}  // namespace dokel::state
