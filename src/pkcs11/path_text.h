#pragma once

// Lexical path handling for module paths of any of the supported operating systems, so that the
// rules of each can be exercised on any machine.

#include <string>
#include <string_view>

namespace dokel::pkcs11 {

// The shortest equivalent path by lexical processing alone: repeated separators collapsed, "."
// elements removed, ".." resolved against the preceding element, no trailing separator. With
// windows, "/" is read as "\" and a drive ("C:") or UNC volume ("\\host\share") is kept as is.
std::string lexicallyNormalPath(std::string_view path, bool windows);

// The last element of path, trailing separators ignored ("lib.so" for "/usr/lib/lib.so/").
std::string pathBaseName(std::string_view path, bool windows);

}  // namespace dokel::pkcs11
