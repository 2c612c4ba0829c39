#pragma once

// Reading JSON the way every file and body of the program is read: the first value only
// (anything after it is ignored), no byte-order mark, unknown members ignored, member names
// matched exactly first and otherwise without regard to letter case.
//
// Typed reads leave their destination unchanged on error. A JSON null counts as an absent
// value: it leaves the destination as it was, except that it empties an optional, a list or a
// map. A record type takes part by providing, in its own namespace,
//   Status readValue(const nlohmann::ordered_json& value, Record& out);
// written with ObjectReader, and then works inside lists, maps and other records as well.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace dokel::json {

using Value = nlohmann::ordered_json;

// Parses the first JSON value in text; trailing bytes are not looked at.
Result<Value> parseFirstValue(std::string_view text);

// Parses text that holds exactly one JSON value: white space may follow it, nothing else. For
// files a person edits by hand, where text after the value is a mistake rather than noise.
Result<Value> parseWholeValue(std::string_view text);

// The member called name: the one with exactly that name, else the last one (in document order)
// whose name differs only in ASCII letter case. nullptr when there is none or value is no object.
const Value* findMember(const Value& object, std::string_view name);

// "a string", "a number", ... for error texts.
std::string describeKind(const Value& value);

Status readValue(const Value& value, bool& out);
Status readValue(const Value& value, std::string& out);
Status readValue(const Value& value, int& out);  // integers only: 1.5, 1e3 and "1" are errors
Status readValue(const Value& value, std::int64_t& out);
Status readValue(const Value& value, double& out);

template <class T>
Status readValue(const Value& value, std::optional<T>& out);
template <class T>
Status readValue(const Value& value, std::vector<T>& out);
template <class T>
Status readValue(const Value& value, std::map<std::string, T>& out);

template <class T>
Status readValue(const Value& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T item{};
  if (auto st = readValue(value, item); !st) return st;
  out = std::move(item);
  return {};
}

template <class T>
Status readValue(const Value& value, std::vector<T>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_array()) return fail("expected a list, found " + describeKind(value));
  std::vector<T> items;
  items.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    T item{};
    if (auto st = readValue(value[i], item); !st) {
      return failWrap("[" + std::to_string(i) + "]: ", st.error());
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
Status readValue(const Value& value, std::map<std::string, T>& out) {
  if (value.is_null()) {
    out.clear();
    return {};
  }
  if (!value.is_object()) return fail("expected an object, found " + describeKind(value));
  std::map<std::string, T> items;
  for (const auto& [key, item] : value.items()) {
    T decoded{};
    if (auto st = readValue(item, decoded); !st) return failWrap(key + ": ", st.error());
    items[key] = std::move(decoded);
  }
  out = std::move(items);
  return {};
}

// Reads the members of one JSON object into a record. Every member is tried; one that cannot
// be read is left as it was, and the first such failure is kept for status(). Whether that
// failure rejects the whole input (configuration, requests) or is only reported (state files)
// is the caller's decision.
class ObjectReader {
 public:
  // value must be an object; null reads nothing; any other kind is an error in status().
  explicit ObjectReader(const Value& value);

  template <class T>
  ObjectReader& member(std::string_view name, T& out) {
    if (object_ == nullptr) return *this;
    const Value* found = findMember(*object_, name);
    if (found == nullptr) return *this;
    if (auto st = readValue(*found, out); !st) {
      note(Error::wrap("member \"" + std::string(name) + "\": ", st.error()));
    }
    return *this;
  }

  Status status() const;

 private:
  void note(Error e);

  const Value* object_ = nullptr;
  std::optional<Error> firstError_;
};

}  // namespace dokel::json
