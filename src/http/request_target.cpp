#include "http/request_target.h"

#include "core/ascii_case.h"
#include "core/percent_decode.h"

namespace dokel::http {

std::optional<RequestTarget> parseRequestTarget(std::string_view target) {
  RequestTarget out;
  std::string_view rest = target;
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (startsWithIgnoringAsciiCase(rest, scheme)) {
      rest.remove_prefix(scheme.size());
      std::size_t end = rest.find_first_of("/?");
      out.host = std::string(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      break;
    }
  }
  std::size_t question = rest.find('?');
  std::string_view rawPath = rest.substr(0, question);
  if (question != std::string_view::npos) out.rawQuery = std::string(rest.substr(question + 1));
  if (rawPath.empty() && out.host) rawPath = "/";
  if (rawPath.empty() || rawPath.front() != '/') return std::nullopt;
  auto decoded = percentDecode(rawPath);
  if (!decoded) return std::nullopt;
  out.path = std::move(*decoded);
  return out;
}

}  // namespace dokel::http
