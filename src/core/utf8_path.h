#pragma once

// Paths travel through the program as UTF-8 text. A std::filesystem::path made from a narrow
// string reads the bytes in the system's code page on Windows (and Latin-1 in the cross build's
// runtime), which turns a user name like "Gülşen" into another directory; these go through
// char8_t so that both systems read the same bytes the same way.

#include <filesystem>
#include <string>
#include <string_view>

namespace dokel {

// Neither throws: text the system cannot convert gives the empty path or the empty string.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);

// The directory a UTF-8 path lies in ("" when it names none).
std::string utf8ParentDir(std::string_view path);
// dir joined with name by the system's separator.
std::string utf8JoinPath(std::string_view dir, std::string_view name);

}  // namespace dokel
