#pragma once

// One response on a connection: its header fields as the handler sets them, then either the
// whole response with its length or the head of a stream and its chunks. Private to the server:
// includes Beast headers.

#include <string>
#include <string_view>

#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

#include "http/detail/socket_stream.h"

namespace dokel::http::detail {

// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string httpDate();

class ResponseWriter {
 public:
  // How a streamed body goes out.
  enum class Stream {
    chunked,     // in chunks, ended by the last chunk
    untilClose,  // as it comes, ended by closing the connection (HTTP/1.0 has no chunks)
    headerOnly,  // no body at all: the answer to HEAD
  };

  // False when the field line would be over the size a field may have; the field is not set and
  // headerRefused() tells from then on.
  bool setHeader(std::string_view name, std::string_view value);
  bool headerRefused() const { return headerRefused_; }
  // Drops the fields set so far, and the refusal with them.
  void discardHeader();

  bool started() const { return body_ != Body::none; }
  // A stream whose chunks still go out.
  bool streaming() const { return body_ == Body::chunked || body_ == Body::untilClose; }
  bool chunked() const { return body_ == Body::chunked; }

  // The whole response with its Content-Length; the body is left out for HEAD and for the
  // statuses that carry none.
  boost::system::error_code writeWhole(SocketStream& stream, int status, std::string_view body,
                                       bool keepAlive, bool headRequest, Deadline deadline);
  // The status line and fields of a stream.
  boost::system::error_code beginStream(SocketStream& stream, int status, bool keepAlive,
                                        Stream form, Deadline deadline);
  // One piece of a streamed body, never empty.
  boost::system::error_code writeChunk(SocketStream& stream, std::string_view data,
                                       Deadline deadline);
  // The last chunk of a chunked body.
  boost::system::error_code finish(SocketStream& stream, Deadline deadline);

  // The interim "100 Continue" before a body the client holds back until asked.
  static boost::system::error_code writeContinue(SocketStream& stream, Deadline deadline);

 private:
  enum class Body { none, whole, chunked, untilClose, headerOnly };

  template <class Message>
  void prepare(Message& res, int status, bool keepAlive);

  boost::beast::http::response_header<> header_;
  bool headerRefused_ = false;
  Body body_ = Body::none;
};

}  // namespace dokel::http::detail
