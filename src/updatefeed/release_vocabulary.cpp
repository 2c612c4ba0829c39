#include "updatefeed/release_vocabulary.h"

#include <regex>
#include <string>

namespace dokel::updatefeed {

bool isReleaseDate(std::string_view text) {
  static const std::regex pattern("^[0-9]{4}-[0-9]{2}-[0-9]{2}$");
  return std::regex_match(std::string(text), pattern);
}

bool isChangeType(std::string_view text) {
  return text == "new" || text == "improved" || text == "fixed";
}

}  // namespace dokel::updatefeed
