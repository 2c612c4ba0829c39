#pragma once

// A raw HTTP/1.1 client for tests: sends bytes exactly as given (malformed hosts, slow headers)
// and parses one response at a time.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dokel::testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

class TestConnection {
 public:
  // Connects to 127.0.0.1:port. Reads give up after a generous safety time-out so that a faulty
  // server fails the test instead of hanging it.
  explicit TestConnection(int port);
  TestConnection(TestConnection&& other) noexcept;
  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;
  ~TestConnection();

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // One response (interim 1xx answers are skipped unless keepInterim); nullopt when the
  // connection closed first or the bytes were no HTTP response.
  std::optional<HttpReply> readReply(bool headRequest = false, bool keepInterim = false);
  // Reads until marker has arrived, without consuming anything; false when the connection
  // closed first.
  bool waitFor(std::string_view marker);
  // As waitFor, but false once within has passed without it: for streams that keep sending
  // (pings) whatever the marker.
  bool waitFor(std::string_view marker, std::chrono::milliseconds within);
  // Everything received and not consumed so far.
  const std::string& received() const { return buffered_; }
  // Blocks until the server closes the connection: true when it closed without sending more.
  bool waitForClose();
  // Ends what this side sends (a half-close); reading goes on.
  void shutdownSend();
  void close();

 private:
  bool fill();  // reads more bytes into buffered_; false at the end of the stream
  std::optional<std::string> readLine();
  bool readExactly(std::size_t n, std::string& out);

  std::intptr_t fd_ = -1;  // a socket of the system's kind; -1 when closed
  std::string buffered_;
};

// "METHOD path HTTP/1.1" with the given header lines (each "Name: value"), a Host header for
// 127.0.0.1:port unless one is given, Connection: close, and the body with its Content-Length.
std::string rawRequest(int port, std::string_view method, std::string_view path,
                       const std::vector<std::string>& headerLines = {},
                       std::string_view body = {});

// Sends one request on a fresh connection and reads the response.
std::optional<HttpReply> exchange(int port, std::string_view method, std::string_view path,
                                  const std::vector<std::string>& headerLines = {},
                                  std::string_view body = {});

}  // namespace dokel::testing
