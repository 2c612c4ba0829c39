#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace dokel {

// The one JSON writer for API bodies and state files. Use nlohmann::ordered_json for records
// (members in declared order) and nlohmann::json for maps (keys sorted).
// Compact; '<' '>' '&' written as \u003c \u003e \u0026; invalid UTF-8 replaced by U+FFFD.
std::string encodeJson(const nlohmann::ordered_json& value);
std::string encodeJson(const nlohmann::json& value);

// encodeJson followed by one line feed: every API body.
std::string encodeApiBody(const nlohmann::ordered_json& value);
std::string encodeApiBody(const nlohmann::json& value);

}  // namespace dokel
