#pragma once

// Warnings before a card certificate's end of validity. Each certificate that the card watcher
// reads is checked against fixed stages (60, 30, 14 and 7 days left, and expired); entering a
// closer stage raises one warning, at most one per certificate per local day, remembered in
// "cert-warnings.json" across restarts. The tracker also tells the status report how many days
// are left for the certificate last seen inside the warning window.

#include <openssl/x509.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "certexpiry/cert_days_left.h"
#include "core/error.h"
#include "core/json_read.h"

namespace dokel::certexpiry {

// The last warning shown for one certificate.
struct CertWarningRecord {
  int Stage = 0;    // 60, 30, 14, 7, or -1 for expired
  std::string Day;  // local date of that warning, "2025-11-03"
};

// The whole of "cert-warnings.json": certificate key -> record.
struct CertWarningFile {
  std::map<std::string, CertWarningRecord> records;
};
nlohmann::ordered_json toJson(const CertWarningFile& file);
// Records that cannot be read are left out (and the first such error returned); the rest stay.
Status readValue(const json::Value& value, CertWarningFile& out);

// The stage of a number of days left: the smallest of 60, 30, 14, 7 that is at least daysLeft
// (in window), -1 when expired (in window), none above 60 (stage 0, not in window).
struct WarningStage {
  int stage = 0;
  bool inWindow = false;
};
WarningStage stageFor(int daysLeft);

// Shows one warning: title, message and the link of the renewal guide.
using NotifyFn = std::function<void(const std::string& title, const std::string& message,
                                    const std::string& link)>;

class CertWarnings {
 public:
  // notify may be empty: warnings are then recorded but not shown.
  CertWarnings(std::string path, NotifyFn notify, NowFn now);
  CertWarnings(const CertWarnings&) = delete;
  CertWarnings& operator=(const CertWarnings&) = delete;

  // The stage test of a certificate the card watcher has just read; warns when it is due.
  void check(const X509* cert);

  // Days left of the certificate last checked inside the warning window, counted from now; none
  // when the last checked certificate was outside the window or nothing was checked yet.
  std::optional<int> alertDaysLeft() const;

 private:
  // Whether a warning is due for cert (ending at notAfter) at stage now, and the bookkeeping of
  // it: the window's end of validity for alertDaysLeft, and the record (saved to the file) when a
  // warning is due.
  bool record(const X509* cert, Clock::time_point notAfter, WarningStage stage,
              Clock::time_point now);

  friend std::shared_ptr<CertWarnings> newCertWarnings(std::string path, NotifyFn notify,
                                                       NowFn now);

  mutable std::mutex mu_;
  const std::string path_;
  const NowFn now_;
  const NotifyFn notify_;
  std::map<std::string, CertWarningRecord> records_;
  std::optional<Clock::time_point> alertEnd_;
};

// The tracker over the file at path with the records it holds (none when it is missing or
// unreadable; an unreadable file is logged).
std::shared_ptr<CertWarnings> newCertWarnings(std::string path, NotifyFn notify,
                                              NowFn now = Clock::now);

}  // namespace dokel::certexpiry
