#include "http/detail/request_head_reader.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "http/detail/transfer_coding.h"
#include "http/field_limits.h"
#include "http/request_target.h"
#include "smartlog/exception_log.h"
#include "smartlog/smartlog.h"

namespace dokel::http::detail {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

HeadRefusal headerTooLarge() {
  return {431, "header over " + std::to_string(kMaxHeaderBytes) + " bytes"};
}

}  // namespace

std::optional<HeadRefusal> RequestHeadReader::readBlock() {
  // Lines end at CRLF, as for the parser; the request line is bounded by the header size only.
  std::size_t lineStart = 0;
  std::size_t searchFrom = 0;
  bool requestLine = true;
  const HeadRefusal fieldTooLarge{
      431, "header field over " + std::to_string(kMaxHeaderFieldBytes) + " bytes"};
  for (;;) {
    std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    for (;;) {
      std::size_t end = data.find("\r\n", searchFrom);
      if (end == std::string_view::npos) {
        if (!requestLine && data.size() - lineStart > kMaxHeaderFieldBytes) {
          return fieldTooLarge;  // refused before the rest of the line arrives
        }
        // The line's CR may be the last byte so far.
        searchFrom = std::max(lineStart, data.empty() ? 0 : data.size() - 1);
        break;
      }
      if (!requestLine && end == lineStart) return std::nullopt;  // the blank line
      if (!requestLine && end - lineStart > kMaxHeaderFieldBytes) return fieldTooLarge;
      requestLine = false;
      lineStart = searchFrom = end + 2;
    }
    if (data.size() >= kMaxHeaderBytes) return headerTooLarge();
    error_code ec;
    auto space = buffer_.prepare(std::min(kHeaderReadSize, kMaxHeaderBytes - data.size()));
    const std::size_t got = stream_.read_some(space, ec);
    buffer_.commit(got);
    progress_.bytes += got;
    if (ec) return HeadRefusal{};  // time-out or the client went away: close without an answer
  }
}

std::expected<RequestHead, HeadRefusal> RequestHeadReader::parse(RequestParser& parser) {
  if (auto refused = parseBlock(parser)) return std::unexpected(std::move(*refused));
  if (auto refused = checkFraming(parser)) return std::unexpected(std::move(*refused));

  const auto& req = parser.get();
  RequestHead head;
  head.version = req.version();
  head.method = std::string(req.method_string());
  head.target = std::string(req.target());
  head.isHead = head.method == "HEAD";
  head.expectContinue =
      head.version >= 11 && beast::iequals(req[bhttp::field::expect], "100-continue");
  head.keepAlive = head.version >= 11 && req.keep_alive();

  const HeadRefusal malformed{400, "malformed request target or host", head.isHead,
                              parser.is_done()};
  std::optional<RequestTarget> parsed;
  if (head.target == "*" && head.method == "OPTIONS") {
    parsed = RequestTarget{"*", "", std::nullopt};
  } else {
    parsed = parseRequestTarget(head.target);
  }
  if (!parsed) return std::unexpected(malformed);
  head.path = std::move(parsed->path);
  head.rawQuery = std::move(parsed->rawQuery);

  const std::size_t hostHeaders = req.count(bhttp::field::host);
  if (hostHeaders > 1) return std::unexpected(malformed);
  if (parsed->host) {
    head.host = std::move(*parsed->host);
  } else {
    if (hostHeaders == 0 && head.version >= 11) return std::unexpected(malformed);
    head.host = std::string(req[bhttp::field::host]);
  }
  return head;
}

std::optional<HeadRefusal> RequestHeadReader::parseBlock(RequestParser& parser) {
  error_code ec;
  try {
    // The whole block is in the buffer, so this parses it in one go and leaves any body bytes.
    parser.eager(false);
    buffer_.consume(parser.put(buffer_.data(), ec));
  } catch (...) {
    // Every field line was measured, so the parser has nothing to throw on; should it throw
    // anyway, the request is refused rather than the process ended.
    smartlog::logException(smartlog::kHttp, "HTTP isteği reddedildi",
                           {"remote=", remote_, " status=400"}, std::current_exception());
    return HeadRefusal{400, ""};
  }
  if (!ec && !parser.is_header_done()) ec = bhttp::error::partial_message;
  if (ec == bhttp::error::header_limit) return headerTooLarge();
  if (ec) return HeadRefusal{400, "malformed header: " + ec.message()};
  return std::nullopt;
}

std::optional<HeadRefusal> RequestHeadReader::checkFraming(const RequestParser& parser) {
  const auto& req = parser.get();
  std::vector<std::string_view> codings;
  auto [it, end] = req.equal_range(bhttp::field::transfer_encoding);
  for (; it != end; ++it) codings.emplace_back(it->value().data(), it->value().size());
  switch (checkTransferEncoding(codings, req.version())) {
    case BodyFraming::ok:
      // The parser must have come to the same reading, or it frames the body otherwise.
      if (codings.empty() || parser.chunked()) return std::nullopt;
      return HeadRefusal{400, "unusable Transfer-Encoding"};
    case BodyFraming::faulty:
      return HeadRefusal{400, "unusable Transfer-Encoding"};
    case BodyFraming::notImplemented:
      return HeadRefusal{501, "unsupported transfer coding"};
  }
  return HeadRefusal{400, "unusable Transfer-Encoding"};
}

}  // namespace dokel::http::detail
