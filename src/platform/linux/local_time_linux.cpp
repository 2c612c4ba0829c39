#include <time.h>

#include "platform/local_time.h"

namespace dokel::platform {

long utcOffsetAt(std::time_t t) {
  tzset();  // pick up a TZ that changed since the last call
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

}  // namespace dokel::platform
