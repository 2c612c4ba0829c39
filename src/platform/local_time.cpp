#include "platform/local_time.h"

#include "core/time_format.h"

namespace dokel::platform {

std::string formatRfc3339Local(std::chrono::system_clock::time_point tp) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(tp).time_since_epoch().count();
  return formatRfc3339(tp, utcOffsetAt(static_cast<std::time_t>(seconds)));
}

}  // namespace dokel::platform
