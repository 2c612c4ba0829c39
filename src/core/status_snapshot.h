#pragma once

// The service status shown by "/api/status" and the tray: a snapshot record and its source. Kept
// below the HTTP layer so that the tray can read it without the API.

#include <optional>
#include <string>
#include <string_view>

namespace dokel {

// Where the updater stands. Checking, Downloading and Installing are the busy states: a check
// asked for meanwhile is ignored.
enum class UpdateState { Idle, Checking, UpToDate, Manual, Downloading, Ready, Installing, Error };

// The state's word in "/api/status" and the logs: "idle", "checking", "uptodate", "manual",
// "downloading", "ready", "installing", "error".
constexpr std::string_view updateStateText(UpdateState state) {
  switch (state) {
    case UpdateState::Idle:
      return "idle";
    case UpdateState::Checking:
      return "checking";
    case UpdateState::UpToDate:
      return "uptodate";
    case UpdateState::Manual:
      return "manual";
    case UpdateState::Downloading:
      return "downloading";
    case UpdateState::Ready:
      return "ready";
    case UpdateState::Installing:
      return "installing";
    case UpdateState::Error:
      return "error";
  }
  return "idle";
}

// The updater's state for the status answer.
struct UpdateStatus {
  UpdateState State = UpdateState::Idle;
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
