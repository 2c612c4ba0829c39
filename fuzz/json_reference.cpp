#include "json_reference.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace dokel::fuzz {
namespace {

using Json = nlohmann::json;

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

class Recorder : public nlohmann::json_sax<Json> {
 public:
  std::vector<JsonToken> tokens;
  bool outsideSharedGround = false;

  bool null() override { return add(JsonTokenKind::Null); }
  bool boolean(bool value) override {
    return add(value ? JsonTokenKind::True : JsonTokenKind::False);
  }
  bool number_integer(number_integer_t) override { return add(JsonTokenKind::Number); }
  bool number_unsigned(number_unsigned_t) override { return add(JsonTokenKind::Number); }
  bool number_float(number_float_t, const string_t&) override { return add(JsonTokenKind::Number); }
  bool string(string_t& value) override { return add(JsonTokenKind::String, value); }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return add(JsonTokenKind::BeginObject); }
  bool key(string_t& value) override { return add(JsonTokenKind::String, value); }
  bool end_object() override { return add(JsonTokenKind::EndObject); }
  bool start_array(std::size_t) override { return add(JsonTokenKind::BeginArray); }
  bool end_array() override { return add(JsonTokenKind::EndArray); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    const std::string_view what = e.what();
    if (what.find("number overflow") != std::string_view::npos ||
        what.find("surrogate") != std::string_view::npos) {
      outsideSharedGround = true;
    }
    return false;
  }

 private:
  bool add(JsonTokenKind kind, const std::string& text = {}) {
    tokens.push_back(JsonToken{kind, text});
    return true;
  }
};

}  // namespace

ReferenceReading referenceReading(std::string_view text) {
  ReferenceReading out;
  if (!validUtf8(text) || text.starts_with("\xEF\xBB\xBF")) {
    out.comparable = false;
    return out;
  }
  Recorder recorder;
  out.accepted = Json::sax_parse(text, &recorder, Json::input_format_t::json, /*strict=*/false);
  out.comparable = !recorder.outsideSharedGround;
  out.tokens = std::move(recorder.tokens);
  return out;
}

}  // namespace dokel::fuzz
