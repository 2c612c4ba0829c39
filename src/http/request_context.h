#pragma once

// What a route handler sees of one request and its connection. Deliberately free of Beast and
// Asio headers so that handlers and the rest of the program build fast.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace dokel::http {

using SteadyTime = std::chrono::steady_clock::time_point;

class RequestContext {
 public:
  virtual ~RequestContext() = default;

  // --- the request ---
  virtual const std::string& method() const = 0;  // "GET", "POST", ...
  virtual const std::string& target() const = 0;  // request target as sent
  // The path of the target without the query, percent-decoded (what routing matches).
  virtual const std::string& path() const = 0;
  // First value of a header (name compared without regard to case); nullopt when absent.
  virtual std::optional<std::string> header(std::string_view name) const = 0;
  virtual std::optional<std::uint64_t> contentLength() const = 0;  // nullopt: chunked/absent
  // The request's host: the Host header, or the host of an absolute request target.
  virtual const std::string& host() const { return noText(); }
  // The query of the target (after '?'), as sent; empty when there is none.
  virtual const std::string& rawQuery() const { return noText(); }
  // The peer as ip:port, for example "127.0.0.1:50412".
  virtual const std::string& remoteAddress() const { return noText(); }

  // The body is pulled as it arrives, never buffered whole by the server. Returns the number of
  // bytes read, 0 at the end of the body. Fails when the body exceeds the limit set with
  // setBodyLimit (the error carries a BodyTooLarge payload), on a time-out or a broken connection.
  virtual Result<std::size_t> readBody(char* buf, std::size_t n) = 0;
  virtual void setBodyLimit(std::uint64_t maxBytes) = 0;

  // --- the response ---
  // Sets a response header, replacing any earlier value of the same name.
  virtual void setHeader(std::string_view name, std::string_view value) = 0;
  // Writes a complete response with the headers set so far (Content-Length is added).
  virtual void writeResponse(int status, std::string_view body) = 0;
  // Streaming: sends the status line and headers, then each chunk is written and flushed at once.
  virtual Status beginStream(int status) = 0;
  virtual Status writeChunk(std::string_view data) = 0;
  virtual bool responseStarted() const = 0;

  // --- the connection ---
  // Moves the connection's read / write deadline; nullopt clears it (no limit).
  virtual void setReadDeadline(std::optional<SteadyTime> deadline) = 0;
  virtual void setWriteDeadline(std::optional<SteadyTime> deadline) = 0;
  // The instant after which the response can no longer be written; nullopt: no limit. A handler
  // that waits for a shared resource asks it so as not to start work nobody will receive.
  virtual std::optional<SteadyTime> writeDeadline() const { return std::nullopt; }
  // True once the client has closed or reset the connection (checked without blocking).
  virtual bool clientGone() = 0;

 protected:
  static const std::string& noText() {
    static const std::string empty;
    return empty;
  }
};

// Payload of the error readBody returns when the body is larger than the limit.
struct BodyTooLarge {};

using Handler = std::function<void(RequestContext&)>;

// Shared answers (see responses.cpp).
// JSON body (encodeApiBody) with Content-Type "application/json".
void writeJson(RequestContext& ctx, int status, const std::string& encodedBody);
// Plain text + line feed, Content-Type "text/plain; charset=utf-8", X-Content-Type-Options nosniff.
void writePlainText(RequestContext& ctx, int status, std::string_view text);
// 405 "method not allowed", no Allow header.
void writeMethodNotAllowed(RequestContext& ctx);

}  // namespace dokel::http
