#include "http/request_target.h"

#include "core/ascii_case.h"
#include "core/hex.h"

namespace dokel::http {
namespace {}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexDigitValue(text[i + 1]);
    int lo = hexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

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
