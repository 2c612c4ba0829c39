#pragma once

// The service status shown by "/api/status" and the tray: a snapshot record and its source. Kept
// below the HTTP layer so that the tray can read it without the API.

#include <optional>
#include <string>

namespace dokel {

// The updater's state for the status answer.
struct UpdateStatus {
  std::string State;          // "idle", "checking", "downloading", "ready", "installing", ...
  std::string LatestVersion;  // empty while no newer version is known
};

struct StatusSnapshot {
  bool ServiceRunning = true;
  int VendorsLoaded = 0;
  int ReaderCount = 0;
  std::string Version;
  int Port = 0;
  std::optional<UpdateStatus> Update;  // absent while no updater exists
  std::optional<int> CertDaysLeft;     // present only while a certificate is in its warning window
};

class StatusProvider {
 public:
  virtual ~StatusProvider() = default;
  virtual StatusSnapshot snapshot() = 0;
};

}  // namespace dokel
