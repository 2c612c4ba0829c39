#include "http/peer_filter.h"

#include <cstdio>

namespace dokel::http {

std::string clientEndpointText(const ConnectionEnds& ends) {
  const auto& a = ends.clientAddress;
  const std::string port = ":" + std::to_string(ends.clientPort);
  if (!ends.ipv6) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + port;
  }
  // Eight groups in hexadecimal, without shortening: only for the log.
  std::string text = "[";
  for (std::size_t i = 0; i < a.size(); i += 2) {
    char group[8];
    std::snprintf(group, sizeof group, "%x", (unsigned{a[i]} << 8) | a[i + 1]);
    if (i > 0) text += ':';
    text += group;
  }
  return text + "]" + port;
}

}  // namespace dokel::http
