#include "http/listener.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/socket_base.hpp>

#include "http/detail/listen_socket.h"
#include "platform/handle_inheritance.h"
#include "platform/listening_port.h"

namespace dokel::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

}  // namespace

Listener::Listener(std::unique_ptr<detail::ListenSocket> socket, std::string address, int port)
    : socket_(std::move(socket)), address_(std::move(address)), port_(port) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::unique_ptr<detail::ListenSocket> Listener::release() && {
  return std::move(socket_);
}

Result<Listener> Listener::Listen(const std::string& host, int port) {
  const std::string prefix = "listen " + host + ":" + std::to_string(port) + ": ";
  if (port < 0 || port > 65535) return failWrap(prefix, Error("invalid port"));
  error_code ec;
  auto address = asio::ip::make_address_v4(host, ec);
  if (ec) return failWrap(prefix, Error("invalid IPv4 address"));
  auto systemError = [&](const error_code& e) { return failWrap(prefix, Error(e.message())); };

  auto socket = std::make_unique<detail::ListenSocket>();
  tcp::acceptor& acceptor = socket->acceptor;
  acceptor.open(tcp::v4(), ec);
  if (ec) return systemError(ec);
  // Child processes (an installer, a hand-off) must not keep the port.
  platform::keepFromChildProcesses(static_cast<std::uintptr_t>(acceptor.native_handle()));
  // The port is ours alone while we listen, and free again for a restarted helper.
  if (auto claimed =
          platform::claimListeningAddress(static_cast<std::uintptr_t>(acceptor.native_handle()));
      !claimed) {
    return failWrap(prefix, claimed.error());
  }
  const tcp::endpoint wanted(address, static_cast<unsigned short>(port));
  acceptor.bind(wanted, ec);
  if (ec) return systemError(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return systemError(ec);
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return systemError(ec);
  const int boundPort = bound.port();
  return Listener(std::move(socket), bound.address().to_string() + ":" + std::to_string(boundPort),
                  boundPort);
}

}  // namespace dokel::http
