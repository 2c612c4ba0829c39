#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dokel {

// What a '+' stands for: itself in a URL's path, a space in form-encoded text (a query string).
enum class PlusSign { Literal, Space };

// %XX sequences decoded; nullopt when a '%' is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text, PlusSign plus = PlusSign::Literal);

}  // namespace dokel
