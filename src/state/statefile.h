#pragma once

// Small JSON state files in the per-user state directory, written whole: a reader sees the old
// file or the new one, never a half-written one.
//
// A record type works here when its namespace provides
//   nlohmann::ordered_json toJson(const Record&);                           (for writing)
//   Status readValue(const nlohmann::ordered_json&, Record&);               (for reading)
// the latter written with json::ObjectReader, so that a member of the wrong type is skipped
// while the other members are still read.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/json_read.h"
#include "platform/files.h"

namespace dokel::state {

// The state directory joined with name, e.g. stateFilePath("settings.json").
std::string stateFilePath(std::string_view name);

// Compact JSON written to path + ".tmp" (mode 0600, created afresh: whatever stood at that name,
// a link included, is removed first and never followed) and renamed onto path, after creating
// the directory with its parents (0755). Fails at the first step that fails.
Status writeJSONFile(const std::string& path, const nlohmann::ordered_json& value);

template <class T>
Status writeJSONFile(const std::string& path, const T& record) {
  return writeJSONFile(path, nlohmann::ordered_json(toJson(record)));
}

// State files and the configuration are a few hundred bytes; anything larger than this is taken
// as unreadable rather than read into memory.
inline constexpr std::size_t kMaxStateFileBytes = 1 << 20;

// Reads the whole file (at most kMaxStateFileBytes) and decodes it into dest. Invalid JSON leaves
// dest as it was; a member of the wrong type leaves that member as it was, the others are read, and
// the error is returned.
template <class T>
Status readJSONFile(const std::string& path, T& dest) {
  auto text = platform::readFileUpTo(path, kMaxStateFileBytes);
  if (!text) return fail(text.error());
  auto value = json::parseFirstValue(*text);
  if (!value) return fail(value.error());
  using json::readValue;
  return readValue(*value, dest);
}

// Logged as warning, general: "Durum dosyası okunamadı" / "Durum dosyası yazılamadı".
void logStateReadFailure(const std::string& path, const Error& err);
void logStateWriteFailure(const std::string& path, const Error& err);

// readJSONFile; a missing file is fine and silent, any other error is logged and dropped.
template <class T>
void loadState(const std::string& path, T& dest) {
  if (auto st = readJSONFile(path, dest); !st && !platform::isNotFound(st.error())) {
    logStateReadFailure(path, st.error());
  }
}

// writeJSONFile; an error is logged and dropped.
template <class T>
void saveState(const std::string& path, const T& record) {
  if (auto st = writeJSONFile(path, record); !st) logStateWriteFailure(path, st.error());
}

}  // namespace dokel::state
