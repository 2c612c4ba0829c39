#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "http/peer_filter.h"
#include "platform/socket_owner.h"
#include "smartlog/smartlog.h"

namespace dokel::http {
namespace {

// Remembers what was logged, so that a peer that keeps trying fills neither the log nor memory.
class LoggedOnce {
 public:
  bool first(const std::string& key) {
    std::lock_guard lock(mu_);
    if (seen_.size() >= kMaxRemembered) return false;
    return seen_.insert(key).second;
  }

 private:
  static constexpr std::size_t kMaxRemembered = 256;
  std::mutex mu_;
  std::set<std::string> seen_;
};

Result<platform::SocketOwner> ownerOfClient(const ConnectionEnds& ends) {
  if (ends.ipv6) {
    return platform::tcpSocketOwner(platform::TcpEndpointV6{ends.clientAddress, ends.clientPort},
                                    platform::TcpEndpointV6{ends.serverAddress, ends.serverPort});
  }
  platform::TcpEndpointV4 client, server;
  std::copy_n(ends.clientAddress.begin(), 4, client.address.begin());
  std::copy_n(ends.serverAddress.begin(), 4, server.address.begin());
  client.port = ends.clientPort;
  server.port = ends.serverPort;
  return platform::tcpSocketOwner(client, server);
}

}  // namespace

PeerFilter sameUserPeers() {
  auto logged = std::make_shared<LoggedOnce>();
  return [logged](const ConnectionEnds& ends) {
    auto owner = ownerOfClient(ends);
    if (!owner) {
      if (logged->first("err=" + owner.error().text())) {
        smartlog::warning(smartlog::kHttp, "Bağlantının sahibi belirlenemedi, bağlantı reddedildi",
                          "remote=" + clientEndpointText(ends) + " err=" + owner.error().text());
      }
      return false;
    }
    if (owner->currentUser) return true;
    if (logged->first(owner->id)) {
      smartlog::warning(smartlog::kHttp, "Başka bir kullanıcının bağlantısı reddedildi",
                        "remote=" + clientEndpointText(ends) + " owner=" + owner->id);
    }
    return false;
  };
}

}  // namespace dokel::http
