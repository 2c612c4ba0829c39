#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/json_read.h"

namespace dokel::state {

// The user's switches, kept in "settings.json". Both are always written.
struct UserPrefs {
  bool TelemetryOff = false;  // "telemetryOff": no daily usage summary
  bool ShellMenuOff = false;  // "shellMenuOff": no Explorer right-click entries
};

nlohmann::ordered_json toJson(const UserPrefs& prefs);
Status readValue(const json::Value& value, UserPrefs& out);

// The preferences of this process, saved whole after each change.
class PrefsStore {
 public:
  explicit PrefsStore(std::string path, UserPrefs prefs = {});

  UserPrefs get() const;
  // Applies change and saves, holding the store's lock until the save is done so that two
  // changes never interleave their writes. A failed save is logged; the change stays in memory.
  void update(const std::function<void(UserPrefs&)>& change);
  const std::string& path() const { return path_; }

 private:
  mutable std::mutex mu_;
  const std::string path_;
  UserPrefs prefs_;
};

}  // namespace dokel::state
