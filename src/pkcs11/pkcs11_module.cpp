#include "pkcs11/pkcs11_module.h"

#include <cstring>

namespace dokel::pkcs11 {

Attribute ulongAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
  Attribute a{type, std::string(sizeof value, '\0')};
  std::memcpy(a.Value.data(), &value, sizeof value);
  return a;
}

Attribute bytesAttribute(CK_ATTRIBUTE_TYPE type, std::string_view value) {
  return Attribute{type, std::string(value)};
}

std::string trimBlankPadding(const unsigned char* text, std::size_t width) {
  std::size_t end = width;
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(reinterpret_cast<const char*>(text), end);
}

}  // namespace dokel::pkcs11
