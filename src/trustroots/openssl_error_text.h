#pragma once

#include <openssl/err.h>

#include <string>
#include <string_view>

namespace dokel::trustroots {

// Takes OpenSSL's error queue of this thread and returns its most recent entry as text, or
// fallback when the queue is empty. The queue is left empty either way.
inline std::string takeOpenSslErrorText(std::string_view fallback) {
  unsigned long last = 0;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) last = code;
  if (last == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

}  // namespace dokel::trustroots
