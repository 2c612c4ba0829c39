#include "updatefeed/semver.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace dokel::updatefeed {
namespace {

std::vector<std::string_view> splitAtDots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// A part that is not a whole decimal number (or too large for one) counts as 0. A sign is
// allowed, as in any decimal integer.
std::int64_t partValue(const std::vector<std::string_view>& parts, std::size_t i) {
  if (i >= parts.size()) return 0;
  std::string_view part = parts[i];
  if (part.starts_with('+')) part.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size() || part.empty()) return 0;
  return value;
}

}  // namespace

int compareSemver(std::string_view left, std::string_view right) {
  const auto l = splitAtDots(left);
  const auto r = splitAtDots(right);
  const std::size_t n = l.size() > r.size() ? l.size() : r.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t a = partValue(l, i);
    const std::int64_t b = partValue(r, i);
    if (a != b) return a > b ? 1 : -1;
  }
  return 0;
}

}  // namespace dokel::updatefeed
