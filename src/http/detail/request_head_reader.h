#pragma once

// Reads the head of a request off a connection: the request line and the header fields, within
// the header limits, then what the head says (method, target, host, how the body is framed).
// Private to the server: includes Beast headers.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/detail/server_state.h"
#include "http/detail/socket_stream.h"

namespace dokel::http::detail {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// The whole header block, request line included, is at most this large.
inline constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;
// Header bytes are read in pieces of this size while the block is being measured.
inline constexpr std::size_t kHeaderReadSize = 16 * 1024;

// What a request's head says.
struct RequestHead {
  std::string method, target, path, rawQuery, host;
  unsigned version = 11;
  bool isHead = false;          // HEAD: the response goes without its body
  bool keepAlive = true;        // the client lets the connection carry another request
  bool expectContinue = false;  // the client holds its body back until "100 Continue"
};

// A head the server does not serve.
struct HeadRefusal {
  int status = 0;         // 400, 431 or 501; 0: the client went away or was too slow, no answer
  std::string reason;     // for the log; empty when the refusal has been logged already
  bool isHead = false;    // the answer goes without its body
  bool bodyDone = false;  // nothing of the request is left to arrive after its head
};

class RequestHeadReader {
 public:
  RequestHeadReader(SocketStream& stream, boost::beast::flat_buffer& buffer, ReadProgress& progress,
                    const std::string& remote)
      : stream_(stream), buffer_(buffer), progress_(progress), remote_(remote) {}

  // Reads until the blank line that ends the header block (within the stream's read deadline);
  // the block stays in the buffer. Each field line is measured before the parser sees it.
  std::optional<HeadRefusal> readBlock();
  // Parses the block in the buffer, leaving any body bytes there, and takes what it says.
  std::expected<RequestHead, HeadRefusal> parse(RequestParser& parser);

 private:
  std::optional<HeadRefusal> parseBlock(RequestParser& parser);
  std::optional<HeadRefusal> checkFraming(const RequestParser& parser);

  SocketStream& stream_;
  boost::beast::flat_buffer& buffer_;
  ReadProgress& progress_;
  const std::string& remote_;
};

}  // namespace dokel::http::detail
