#include "core/json.h"

namespace dokel {
namespace {

// '<', '>' and '&' are ASCII and never part of a multi-byte sequence, and outside strings the
// compact output holds none of them, so escaping them in the finished text is exact.
std::string escapeHtmlCharacters(const std::string& dumped) {
  std::string out;
  out.reserve(dumped.size());
  for (char c : dumped) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

template <class J>
std::string encode(const J& value) {
  return escapeHtmlCharacters(
      value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

}  // namespace

std::string encodeJson(const nlohmann::ordered_json& value) {
  return encode(value);
}
std::string encodeJson(const nlohmann::json& value) {
  return encode(value);
}
std::string encodeApiBody(const nlohmann::ordered_json& value) {
  return encode(value) + "\n";
}
std::string encodeApiBody(const nlohmann::json& value) {
  return encode(value) + "\n";
}

}  // namespace dokel
