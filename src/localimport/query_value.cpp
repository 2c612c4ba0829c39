#include "localimport/query_value.h"

#include "core/percent_decode.h"

namespace dokel::localimport {

std::string firstQueryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    const auto amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view{} : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    auto name = percentDecode(pair.substr(0, eq), PlusSign::Space);
    auto value = percentDecode(
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), PlusSign::Space);
    if (!name || !value) continue;
    if (*name == key) return *value;
  }
  return {};
}

}  // namespace dokel::localimport
