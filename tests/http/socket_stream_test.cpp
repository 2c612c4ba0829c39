// The blocking stream over a connection's socket, whose waits go through the server's shared I/O
// thread: a wait ends at its deadline or when the connection is cut, and leaves the socket
// usable.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/detail/io_thread.h"
#include "http/detail/listen_socket.h"
#include "http/detail/socket_stream.h"
#include "support/http_test_client.h"

namespace dokel::http::detail {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

TEST(SocketStreamTest, AWaitEndsAtItsDeadlineOrACutAndTheSocketReadsOn) {
  IoThread io;
  tcp::acceptor acceptor(io.context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  testing::TestConnection client(acceptor.local_endpoint().port());
  ASSERT_TRUE(client.connected());
  ConnectionSocket connection(io.context());
  acceptor.accept(connection.socket);
  SocketStream stream(connection);
  char byte = 0;
  boost::system::error_code ec;

  // Nothing comes: the read gives up at its deadline.
  stream.setReadDeadline(SteadyClock::now() + 50ms);
  EXPECT_EQ(stream.read_some(asio::buffer(&byte, 1), ec), 0u);
  EXPECT_EQ(ec, asio::error::timed_out);

  // The read given up took nothing with it: the next byte goes to the next read, which waits for
  // it.
  std::thread sender([&] { client.send("x"); });
  stream.setReadDeadline(std::nullopt);
  EXPECT_EQ(stream.read_some(asio::buffer(&byte, 1), ec), 1u);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(byte, 'x');
  sender.join();

  // Cutting the connection ends a wait far from its deadline, as the server does at the cap and
  // at shutdown, and every wait after it.
  const auto safety = SteadyClock::now() + 30s;
  stream.setReadDeadline(safety);
  std::thread cutter([&] { connection.wait.cut(); });
  EXPECT_EQ(stream.read_some(asio::buffer(&byte, 1), ec), 0u);
  EXPECT_EQ(ec, asio::error::timed_out);
  cutter.join();
  EXPECT_EQ(stream.read_some(asio::buffer(&byte, 1), ec), 0u);
  EXPECT_EQ(ec, asio::error::timed_out);
  EXPECT_LT(SteadyClock::now(), safety);
}

}  // namespace
}  // namespace dokel::http::detail
