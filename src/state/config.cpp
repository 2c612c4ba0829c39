#include "state/config.h"

#include <cstdint>
#include <filesystem>

#include "build_config.h"
#include "core/json_read.h"
#include "core/utf8_path.h"
#include "platform/executable_path.h"
#include "platform/files.h"
#include "state/statefile.h"

namespace dokel::state {
namespace {

// The section as written. The port is read wide so that any integer gets the range message.
struct ConfigSection {
  std::int64_t Port = 0;
  std::vector<std::string> Pkcs11LibPaths;
  std::vector<std::string> AllowedOrigins;
  std::optional<bool> AutoUpdate;
};

// Member names as they stand in the file; findMember also accepts other letter case.
Status readValue(const json::Value& value, ConfigSection& out) {
  return json::ObjectReader(value)
      .member("Port", out.Port)
      .member("Pkcs11LibPaths", out.Pkcs11LibPaths)
      .member("AllowedOrigins", out.AllowedOrigins)
      .member("AutoUpdate", out.AutoUpdate)
      .status();
}

// The file's top level: only the section is of interest.
struct FileShape {
  ConfigSection NuvariDokelService;
};

Status readValue(const json::Value& value, FileShape& out) {
  return json::ObjectReader(value).member("NuvariDokelService", out.NuvariDokelService).status();
}

}  // namespace

std::vector<std::string> defaultAllowedOrigins() {
  return {build::kEditorUrl, "http://localhost:83", "http://localhost:4200"};
}

Result<Config> loadConfig(const std::string& path) {
  // The configuration is small; a huge file is unreadable rather than a stall at start. It lies
  // beside the program, where a packager may link it to a system-wide file.
  auto text = platform::readFileUpTo(path, kMaxStateFileBytes, platform::FinalLink::follow);
  if (!text) {
    if (platform::isNotFound(text.error())) return Config{};
    return fail(text.error());
  }
  return parseConfig(*text);
}

Result<Config> parseConfig(std::string_view text) {
  auto value = json::parseWholeValue(text);
  if (!value) return fail(value.error());

  FileShape file;
  if (auto st = readValue(*value, file); !st) return fail(st.error());

  ConfigSection& section = file.NuvariDokelService;
  if (section.Port == 0) section.Port = kDefaultPort;
  if (section.Port < 0 || section.Port > 65535) {
    return fail("geçersiz port " + std::to_string(section.Port) + ": 0-65535 aralığında olmalı");
  }
  Config cfg;
  cfg.Port = static_cast<int>(section.Port);
  cfg.Pkcs11LibPaths = std::move(section.Pkcs11LibPaths);
  if (!section.AllowedOrigins.empty()) cfg.AllowedOrigins = std::move(section.AllowedOrigins);
  cfg.AutoUpdate = section.AutoUpdate;
  return cfg;
}

Result<std::string> configPath() {
  auto exe = platform::executablePath();
  if (!exe) return fail(exe.error());
  return utf8JoinPath(utf8ParentDir(*exe), "appsettings.json");
}

int configuredPort() {
  auto path = configPath();
  if (!path) return kDefaultPort;
  auto cfg = loadConfig(*path);
  return cfg ? cfg->Port : kDefaultPort;
}

}  // namespace dokel::state
