#include "localimport/local_import_name.h"

#include "core/utf8.h"

namespace dokel::localimport {

std::string localImportName(std::string_view sent) {
  if (auto slash = sent.find_last_of("/\\"); slash != std::string_view::npos) {
    sent.remove_prefix(slash + 1);
  }
  // A name in another encoding (Latin-5 from an old archive) must still decode on the page.
  const std::string valid = validUtf8(sent);
  std::string_view value = valid;
  if (value.size() > kMaxNameBytes) {
    // Back up to the first byte of the character that crosses the limit: continuation bytes
    // are 10xxxxxx.
    std::size_t end = kMaxNameBytes;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    value = value.substr(0, end);
  }
  return std::string(value);
}

std::string encodeFileNameHeader(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-_.~$&+:=@";
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9');
    if (alnum || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace dokel::localimport
