#include "core/editor_site.h"

#include "build_config.h"

namespace dokel::editor {

std::string pageUrl(std::string_view path) {
  return std::string(build::kEditorUrl) + std::string(path);
}

std::string hostOf(std::string_view siteUrl) {
  if (auto scheme = siteUrl.find("://"); scheme != std::string_view::npos) {
    siteUrl.remove_prefix(scheme + 3);
  }
  return std::string(siteUrl.substr(0, siteUrl.find_first_of("/:?#")));
}

std::string siteHost() {
  return hostOf(build::kEditorUrl);
}

}  // namespace dokel::editor
