#include "updatefeed/artifact_url.h"

#include <optional>

namespace dokel::updatefeed {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kLoopbackHost = "127.0.0.1";

struct Authority {
  bool secure = false;
  std::string_view host;
};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isNameChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
         c == '_';
}

bool isBracketedChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool validPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool allOf(std::string_view text, bool (*pred)(char)) {
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

// The scheme and host of an absolute http or https address, or nothing when the address is not
// one this rule can read without doubt.
std::optional<Authority> parseAuthority(std::string_view url) {
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '\\') return std::nullopt;
  }
  Authority out;
  std::string_view rest;
  if (url.starts_with(kHttps)) {
    out.secure = true;
    rest = url.substr(kHttps.size());
  } else if (url.starts_with(kHttp)) {
    rest = url.substr(kHttp.size());
  } else {
    return std::nullopt;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view afterHost;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    afterHost = authority.substr(close + 1);
    if (host.size() < 3 || !allOf(host.substr(1, host.size() - 2), isBracketedChar)) {
      return std::nullopt;
    }
  } else {
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      afterHost = authority.substr(colon);
    }
    if (host.empty() || !allOf(host, isNameChar)) return std::nullopt;
  }
  if (!afterHost.empty() && !(afterHost.front() == ':' && validPort(afterHost.substr(1)))) {
    return std::nullopt;
  }
  out.host = host;
  return out;
}

}  // namespace

bool isAllowedArtifactUrl(std::string_view url) {
  const auto authority = parseAuthority(url);
  return authority && (authority->secure || authority->host == kLoopbackHost);
}

bool isLoopbackHttpUrl(std::string_view url) {
  const auto authority = parseAuthority(url);
  return authority && !authority->secure && authority->host == kLoopbackHost;
}

}  // namespace dokel::updatefeed
