#include "http/media_type.h"

#include <algorithm>

#include "core/ascii_case.h"

namespace dokel::http {
namespace {

bool isBoundaryChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

bool isTokenChar(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const std::string* MediaType::param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return &v;
  }
  return nullptr;
}

Result<MediaType> parseMediaType(std::string_view text) {
  MediaType media;
  std::size_t pos = 0;
  const auto skipOws = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  };
  const auto token = [&]() -> std::string_view {
    const std::size_t start = pos;
    while (pos < text.size() && isTokenChar(text[pos])) ++pos;
    return text.substr(start, pos - start);
  };
  skipOws();
  const std::size_t typeStart = pos;
  if (token().empty()) return fail("missing media type");
  if (pos < text.size() && text[pos] == '/') {
    ++pos;
    if (token().empty()) return fail("bad media type");
  }
  media.type = asciiLowered(text.substr(typeStart, pos - typeStart));
  for (;;) {
    skipOws();
    if (pos == text.size()) return media;
    if (text[pos] != ';') return fail("bad parameter list");
    ++pos;
    skipOws();
    if (pos == text.size()) return media;  // a trailing ";" is tolerated
    std::string name = asciiLowered(token());
    if (name.empty() || pos >= text.size() || text[pos] != '=') return fail("bad parameter");
    ++pos;
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (pos == text.size()) break;
          value += text[pos++];
        } else {
          value += c;
        }
      }
      if (!closed) return fail("unterminated quoted parameter");
    } else {
      value = std::string(token());
      if (value.empty()) return fail("empty parameter value");
    }
    if (media.param(name) != nullptr) return fail("duplicate parameter " + name);
    media.params.emplace_back(std::move(name), std::move(value));
  }
}

Result<std::string> multipartBoundary(std::string_view contentType) {
  auto media = parseMediaType(contentType);
  if (!media) return failWrap("content type: ", media.error());
  if (media->type != "multipart/form-data") return fail("content type is not multipart/form-data");
  const std::string* boundary = media->param("boundary");
  if (boundary == nullptr) return fail("no multipart boundary");
  if (boundary->empty() || boundary->size() > 70 || boundary->back() == ' ' ||
      !std::all_of(boundary->begin(), boundary->end(), isBoundaryChar)) {
    return fail("invalid multipart boundary");
  }
  return *boundary;
}

}  // namespace dokel::http
