#include "http/peer_filter.h"

namespace dokel::http {

std::string clientEndpointText(const ConnectionEnds& ends) {
  const auto& a = ends.clientAddress;
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]) + ":" + std::to_string(ends.clientPort);
}

}  // namespace dokel::http
