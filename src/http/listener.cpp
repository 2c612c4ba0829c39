#include "http/listener.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

#include "http/detail/listen_socket.h"
#include "platform/handle_inheritance.h"
#include "platform/listening_port.h"

namespace dokel::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
namespace errc = boost::system::errc;

}  // namespace

Listener::Listener(std::unique_ptr<detail::ListenSocket> socket, std::string address, int port)
    : socket_(std::move(socket)), address_(std::move(address)), port_(port) {}
Listener::Listener(Listener&&) noexcept = default;
Listener& Listener::operator=(Listener&&) noexcept = default;
Listener::~Listener() = default;

std::unique_ptr<detail::ListenSocket> Listener::release() && {
  return std::move(socket_);
}

Result<Listener> Listener::listen(const std::string& host, int port) {
  error_code ec;
  auto address = asio::ip::make_address(host, ec);
  const std::string shown = address.is_v6() && !ec ? "[" + host + "]" : host;
  const std::string prefix = "listen " + shown + ":" + std::to_string(port) + ": ";
  if (port < 0 || port > 65535) return failWrap(prefix, Error("invalid port"));
  if (ec) return failWrap(prefix, Error("invalid IP address"));
  auto systemError = [&](const error_code& e) {
    if (e == asio::error::address_family_not_supported || e == errc::address_not_available) {
      return failWrap(prefix, Error::withPayload(e.message(), AddressUnavailable{}));
    }
    return failWrap(prefix, Error(e.message()));
  };

  auto socket = std::make_unique<detail::ListenSocket>();
  tcp::acceptor& acceptor = socket->acceptor;
  acceptor.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
  if (ec) return systemError(ec);
  // Child processes (an installer, a hand-off) must not keep the port.
  platform::keepFromChildProcesses(static_cast<std::uintptr_t>(acceptor.native_handle()));
  // The port is ours alone while we listen, and free again for a restarted helper.
  if (auto claimed =
          platform::claimListeningAddress(static_cast<std::uintptr_t>(acceptor.native_handle()));
      !claimed) {
    return failWrap(prefix, claimed.error());
  }
  // IPv6 only: IPv4 connections belong to the IPv4 listener, whatever the system's default.
  if (address.is_v6()) {
    acceptor.set_option(asio::ip::v6_only(true), ec);
    if (ec) return systemError(ec);
  }
  const tcp::endpoint wanted(address, static_cast<unsigned short>(port));
  acceptor.bind(wanted, ec);
  if (ec) return systemError(ec);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return systemError(ec);
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return systemError(ec);
  const int boundPort = bound.port();
  std::string boundHost = bound.address().to_string();
  if (bound.address().is_v6()) boundHost = "[" + boundHost + "]";
  return Listener(std::move(socket), boundHost + ":" + std::to_string(boundPort), boundPort);
}

}  // namespace dokel::http
