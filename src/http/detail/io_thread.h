#pragma once

// The I/O context all connections of a server share, and the thread that runs it. Connection
// threads start their reads and writes on it and wait for the completions (TransferWait), so the
// context's own descriptors are paid for once, not once per connection. Private to the server:
// includes Asio headers.

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace dokel::http::detail {

class IoThread {
 public:
  IoThread();
  // Stops the context and joins the thread; every socket on the context must be gone by then.
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  boost::asio::io_context& context() { return io_; }

 private:
  void run();

  // One thread runs it; others only start operations and post to it.
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace dokel::http::detail
