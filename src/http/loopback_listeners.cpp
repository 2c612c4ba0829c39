#include "http/loopback_listeners.h"

#include <string>

#include "platform/socket_owner.h"
#include "smartlog/smartlog.h"

namespace dokel::http {
namespace {

// The owner of the socket listening on [::1]:port, as "uid=..." or "sid=...", when known.
std::string ipv6LoopbackHolder(int port) {
  platform::TcpEndpointV6 loopback;
  loopback.address[15] = 1;
  loopback.port = static_cast<std::uint16_t>(port);
  auto owner = platform::tcpSocketOwner(loopback, platform::TcpEndpointV6{});
  if (!owner) return "unknown";
  return owner->id;
}

}  // namespace

Result<std::vector<Listener>> listenOnLoopback(int port) {
  auto ipv4 = Listener::listen("127.0.0.1", port);
  if (!ipv4) return fail(ipv4.error());
  const int bound = ipv4->port();
  std::vector<Listener> listeners;
  listeners.push_back(std::move(*ipv4));

  auto ipv6 = Listener::listen("::1", bound);
  if (ipv6) {
    listeners.push_back(std::move(*ipv6));
  } else if (ipv6.error().has<AddressUnavailable>()) {
    smartlog::info(smartlog::kHttp, "IPv6 geri döngü adresi yok, yalnız 127.0.0.1 dinleniyor",
                   "err=" + ipv6.error().text());
  } else {
    smartlog::warning(smartlog::kHttp,
                      "[::1] üzerindeki port başka bir programda, yalnız 127.0.0.1 dinleniyor",
                      "addr=[::1]:" + std::to_string(bound) +
                          " owner=" + ipv6LoopbackHolder(bound) + " err=" + ipv6.error().text());
  }
  return listeners;
}

}  // namespace dokel::http
