#include "state/statefile.h"

#include <filesystem>

#include "core/json.h"
#include "core/utf8_path.h"
#include "platform/replace_file.h"
#include "platform/state_dir.h"
#include "smartlog/smartlog.h"

namespace dokel::state {

std::string stateFilePath(std::string_view name) {
  return utf8JoinPath(platform::helperStateDir(), name);
}

Status writeJSONFile(const std::string& path, const nlohmann::ordered_json& value) {
  const std::string bytes = encodeJson(value);
  const std::string dir = utf8ParentDir(path);
  if (auto st = platform::makeDirs(dir, 0755); !st) return st;
  return platform::replaceFile(path, bytes, 0600);
}

void logStateReadFailure(const std::string& path, const Error& err) {
  smartlog::warning(smartlog::kGeneral, "Durum dosyası okunamadı",
                    "path=" + path + " err=" + err.text());
}

void logStateWriteFailure(const std::string& path, const Error& err) {
  smartlog::warning(smartlog::kGeneral, "Durum dosyası yazılamadı",
                    "path=" + path + " err=" + err.text());
}

}  // namespace dokel::state
