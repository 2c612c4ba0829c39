#pragma once

#include <string_view>
#include <vector>

namespace dokel::http::detail {

enum class BodyFraming {
  ok,              // no Transfer-Encoding, or "chunked" alone
  faulty,          // the body's end cannot be known: 400, then close
  notImplemented,  // chunked last, but with a coding the server does not decode: 501, then close
};

// Checks the values of every Transfer-Encoding field of a request (in order) for a version
// 1.minor request. The parser frames a body by Content-Length (or as empty) whenever "chunked"
// is not the one and final coding, so anything else must be refused before the body is read:
// otherwise the bytes after that length would be served as a second, smuggled request.
// An HTTP/1.0 request with the field has faulty framing whatever its value.
BodyFraming checkTransferEncoding(const std::vector<std::string_view>& fieldValues,
                                  unsigned version);

}  // namespace dokel::http::detail
