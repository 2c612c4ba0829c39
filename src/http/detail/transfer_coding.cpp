#include "http/detail/transfer_coding.h"

#include "core/ascii_case.h"

namespace dokel::http::detail {
namespace {

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool isChunked(std::string_view coding) {
  return equalsIgnoringAsciiCase(coding, "chunked");
}

}  // namespace

BodyFraming checkTransferEncoding(const std::vector<std::string_view>& fieldValues,
                                  unsigned version) {
  if (fieldValues.empty()) return BodyFraming::ok;
  if (version < 11) return BodyFraming::faulty;
  int chunked = 0;
  int others = 0;
  bool lastIsChunked = false;
  for (std::string_view value : fieldValues) {
    // A comma-separated list; empty elements are allowed and count for nothing.
    while (true) {
      std::size_t comma = value.find(',');
      std::string_view coding = trimSpace(value.substr(0, comma));
      if (!coding.empty()) {
        // A coding with parameters ("chunked;x=1") is not plain chunked either.
        lastIsChunked = isChunked(coding);
        (lastIsChunked ? chunked : others) += 1;
      }
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  // Chunked applied twice, or not last: the parser would not see where the body ends.
  if (!lastIsChunked || chunked != 1) return BodyFraming::faulty;
  if (others > 0) return BodyFraming::notImplemented;
  return BodyFraming::ok;
}

}  // namespace dokel::http::detail
