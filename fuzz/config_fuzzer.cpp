// The configuration file "appsettings.json", which anyone who can write beside the executable
// controls.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "invariant.h"
#include "state/config.h"

using namespace dokel;
using dokel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = state::parseConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) return 0;
  check(config->Port > 0 && config->Port <= 65535, "an accepted port is a usable port");
  check(!config->AllowedOrigins.empty(), "there is always an allowed origin");
  return 0;
}
