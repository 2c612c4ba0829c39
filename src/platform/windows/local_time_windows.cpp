#include <time.h>

#include "platform/local_time.h"

namespace dokel::platform {

long utcOffsetAt(std::time_t t) {
  _tzset();  // pick up a TZ that changed since the last call
  std::tm tm{};
  // Before 1970 the runtime has no local time: UTC it is.
  if (localtime_s(&tm, &t) != 0) return 0;
  // No tm_gmtoff here: the local fields read as UTC, less the instant, give the offset.
  return static_cast<long>(_mkgmtime(&tm) - t);
}

}  // namespace dokel::platform
