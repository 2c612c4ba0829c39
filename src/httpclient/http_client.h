#pragma once

// A small HTTP client over libcurl for the helper's outgoing requests (update checks, the
// telemetry report, the hand-off of a file to a running helper). One call is one exchange; the
// time limit covers the whole exchange, connection included.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace dokel::httpclient {

// The two ends of the connection an exchange runs over, as numeric addresses.
struct ConnectionEnds {
  std::string localIp;
  int localPort = 0;
  std::string remoteIp;
  int remotePort = 0;
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines
  std::string body;                  // sent for POST
  std::chrono::milliseconds timeout{60'000};
  // Answers longer than this are cut here (truncated is set) or refused (failOverLimit).
  std::size_t maxAnswerBytes = 1 << 20;
  bool failOverLimit = false;
  // Never use a proxy (the loopback address); otherwise the environment's proxy settings apply.
  bool noProxy = false;
  // Follow up to five redirections (download hosts commonly answer with one).
  bool followRedirects = false;
  std::string userAgent;
  // Called with each block of the answer instead of collecting it in Response::body; returning
  // false stops the transfer with an error. The size limit still applies.
  std::function<bool(std::string_view)> onData;
  // Called once the connection stands and before any byte of the request is sent; an error
  // stops the exchange with that error.
  std::function<Status(const ConnectionEnds&)> beforeSend;
};

struct Response {
  long status = 0;
  std::string body;  // empty when onData took the answer
  bool truncated = false;
  std::size_t receivedBytes = 0;
};

// Payload of the error for an answer over maxAnswerBytes when failOverLimit is set.
struct AnswerTooLarge {};

// Performs the exchange. Any HTTP status is a Response; only a failure to complete the exchange
// (name resolution, connection, TLS, time limit, an over-long answer refused) is an error.
Result<Response> perform(const Request& request);

}  // namespace dokel::httpclient
