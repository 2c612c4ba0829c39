#pragma once

// The daily anonymous usage summary: counts of signings and the last error codes, kept in
// "telemetry.json" and sent once a day while the user allows it.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "telemetry/telemetry_payload.h"
#include "telemetry/telemetry_state.h"

namespace dokel::telemetry {

using NowFn = std::function<TimePoint()>;
using EnabledRule = std::function<bool()>;
using VendorsFn = std::function<std::vector<std::string>()>;
using PostFn = std::function<Status(const std::string& url, const std::string& body)>;
// Waits for the given time; false ends the schedule (tests stop it this way).
using WaitFn = std::function<bool(std::chrono::milliseconds)>;

inline constexpr std::chrono::minutes kFirstCheckDelay{10};
inline constexpr std::chrono::hours kCheckInterval{1};
inline constexpr std::chrono::hours kReportDistance{24};

// What the object works with besides its file and its rule; empty members take the real ones
// (system clock, postTelemetry, 16 random bytes in hex, the running system's version).
struct TelemetryCollaborators {
  NowFn now;
  PostFn post;
  std::function<Result<std::string>()> newInstallID;
  std::function<std::string()> osVersion;
};

class Telemetry {
 public:
  Telemetry(std::string path, EnabledRule enabled, TelemetryCollaborators collaborators);
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // Counts one signing call's outcome (code empty: no error) while the rule allows it.
  void recordSign(int attempts, int successes, const std::string& code);
  // Forgets the counts and codes; the install ID and the last report's time stay.
  void clearCounts();

  // The schedule: installs vendors, waits 10 minutes, then checks every hour. Returns only when
  // wait says so.
  void run(VendorsFn vendors, const WaitFn& wait);
  // Sends the report when one is due and the rule allows it; a refused report changes nothing.
  void sendIfDue();
  // The report when 24 hours have passed since the last accepted one.
  std::optional<TelemetryPayload> duePayload();
  // Takes what payload carried off the counts and codes and records now as the last report.
  void markSent(const TelemetryPayload& payload);

  // The loaded vendor IDs for the reports (Run installs the aggregator's).
  void installVendors(VendorsFn vendors);

  TelemetryState state() const;
  const std::string& path() const { return path_; }

 private:
  friend std::shared_ptr<Telemetry> newTelemetry(std::string path, EnabledRule enabled,
                                                 TelemetryCollaborators collaborators);
  void saveLocked();

  mutable std::mutex mu_;
  const std::string path_;
  TelemetryState state_;
  const EnabledRule enabled_;
  VendorsFn vendors_;
  TelemetryCollaborators with_;
};

// Loads path (a missing file leaves the zero state) and, when the state has no install ID yet,
// makes one and saves it, whether or not the rule allows telemetry. When the random source
// fails the ID stays empty and nothing is saved.
std::shared_ptr<Telemetry> newTelemetry(std::string path, EnabledRule enabled,
                                        TelemetryCollaborators collaborators = {});

}  // namespace dokel::telemetry
