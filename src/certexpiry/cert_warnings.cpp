#include "certexpiry/cert_warnings.h"

#include <array>
#include <utility>

#include "certexpiry/cert_key.h"
#include "certexpiry/cert_warning_text.h"
#include "state/statefile.h"

namespace dokel::certexpiry {
namespace {

// Days-left thresholds, farthest first.
constexpr std::array<int, 4> kStages = {60, 30, 14, 7};
constexpr int kExpiredStage = -1;

Status readRecord(const json::Value& value, CertWarningRecord& out) {
  if (!value.is_object()) return fail("expected an object, found " + json::describeKind(value));
  return json::ObjectReader(value).member("stage", out.Stage).member("day", out.Day).status();
}

}  // namespace

nlohmann::ordered_json toJson(const CertWarningFile& file) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [key, rec] : file.records) {  // std::map: keys in order
    nlohmann::ordered_json member;
    member["stage"] = rec.Stage;
    member["day"] = rec.Day;
    j[key] = std::move(member);
  }
  return j;
}

Status readValue(const json::Value& value, CertWarningFile& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return fail("expected an object, found " + json::describeKind(value));
  Status first;
  for (const auto& [key, item] : value.items()) {
    CertWarningRecord rec;
    // A record missing its stage would never warn again: only whole records are kept.
    if (auto st = readRecord(item, rec); !st) {
      if (first) first = failWrap(key + ": ", st.error());
      continue;
    }
    if (json::findMember(item, "stage") == nullptr || json::findMember(item, "day") == nullptr) {
      continue;
    }
    out.records[key] = std::move(rec);
  }
  return first;
}

WarningStage stageFor(int daysLeft) {
  if (daysLeft < 0) return {kExpiredStage, true};
  WarningStage result;
  for (int threshold : kStages) {
    if (threshold >= daysLeft) result = {threshold, true};
  }
  return result;
}

CertWarnings::CertWarnings(std::string path, NotifyFn notify, NowFn now)
    : path_(std::move(path)), now_(std::move(now)), notify_(std::move(notify)) {}

void CertWarnings::check(const X509* cert) {
  const auto notAfter = certificateNotAfter(cert);
  if (!notAfter) return;
  const Clock::time_point now = now_();
  const int days = certDaysLeft(*notAfter, now);
  const WarningStage stage = stageFor(days);
  if (!record(cert, *notAfter, stage, now)) return;
  if (!notify_) return;
  const CertWarningMessage text = certWarningText(days, *notAfter);
  notify_(text.title, text.message, renewalGuideUrl());
}

bool CertWarnings::record(const X509* cert, Clock::time_point notAfter, WarningStage stage,
                          Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!stage.inWindow) {
    alertEnd_.reset();
    return false;
  }
  alertEnd_ = notAfter;

  const std::string key = certKey(cert);
  if (key.empty()) return false;
  const std::string today = localDay(now);
  if (auto it = records_.find(key);
      it != records_.end() && (it->second.Day == today || stage.stage >= it->second.Stage)) {
    return false;
  }
  records_[key] = CertWarningRecord{stage.stage, today};
  state::saveState(path_, CertWarningFile{records_});
  return true;
}

std::optional<int> CertWarnings::alertDaysLeft() const {
  std::lock_guard lock(mu_);
  if (!alertEnd_) return std::nullopt;
  return certDaysLeft(*alertEnd_, now_());
}

std::shared_ptr<CertWarnings> newCertWarnings(std::string path, NotifyFn notify, NowFn now) {
  auto tracker = std::make_shared<CertWarnings>(std::move(path), std::move(notify), std::move(now));
  CertWarningFile file;
  state::loadState(tracker->path_, file);
  tracker->records_ = std::move(file.records);
  return tracker;
}

}  // namespace dokel::certexpiry
