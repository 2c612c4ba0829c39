#include "core/json_read.h"

#include <limits>
#include <sstream>

#include "core/ascii_case.h"

namespace dokel::json {
namespace {

std::unexpected<Error> wrongKind(const char* wanted, const Value& value) {
  std::string text = std::string("expected ") + wanted + ", found " + describeKind(value);
  if (value.is_number()) text += " " + value.dump();
  return fail(std::move(text));
}

// The parser would skip a byte-order mark; a file that starts with one is not JSON here.
Status refuseByteOrderMark(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("invalid character at offset 0: byte-order mark before the JSON value");
  }
  return {};
}

}  // namespace

Result<Value> parseFirstValue(std::string_view text) {
  if (auto st = refuseByteOrderMark(text); !st) return fail(st.error());
  try {
    std::istringstream in{std::string(text)};
    Value value;
    in >> value;  // stream input reads one value and leaves the rest
    return value;
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

Result<Value> parseWholeValue(std::string_view text) {
  if (auto st = refuseByteOrderMark(text); !st) return fail(st.error());
  try {
    return Value::parse(text.begin(), text.end());  // strict: only white space may follow
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

const Value* findMember(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(name); it != object.end()) return &*it;
  const Value* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalsIgnoringAsciiCase(it.key(), name)) folded = &it.value();
  }
  return folded;
}

std::string describeKind(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "a boolean";
    case Value::value_t::string:
      return "a string";
    case Value::value_t::array:
      return "a list";
    case Value::value_t::object:
      return "an object";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "a number";
    default:
      return "a value of another kind";
  }
}

Status readValue(const Value& value, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return wrongKind("a boolean", value);
  out = value.get<bool>();
  return {};
}

Status readValue(const Value& value, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return wrongKind("a string", value);
  out = value.get<std::string>();
  return {};
}

Status readValue(const Value& value, std::int64_t& out) {
  if (value.is_null()) return {};
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("number " + value.dump() + " is out of range");
    }
    out = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return {};
  }
  if (!value.is_number_integer()) return wrongKind("an integer", value);
  out = value.get<std::int64_t>();
  return {};
}

Status readValue(const Value& value, int& out) {
  std::int64_t wide = out;
  if (auto st = readValue(value, wide); !st) return st;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return fail("number " + value.dump() + " is out of range");
  }
  out = static_cast<int>(wide);
  return {};
}

Status readValue(const Value& value, double& out) {
  if (value.is_null()) return {};
  if (!value.is_number()) return wrongKind("a number", value);
  out = value.get<double>();
  return {};
}

ObjectReader::ObjectReader(const Value& value) {
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    note(Error("expected an object, found " + describeKind(value)));
  }
}

void ObjectReader::note(Error e) {
  if (!firstError_) firstError_ = std::move(e);
}

Status ObjectReader::status() const {
  if (firstError_) return fail(*firstError_);
  return {};
}

}  // namespace dokel::json
