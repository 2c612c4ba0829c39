#include "cards/card_watcher.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "cards/certificate_text.h"
#include "cards/slot_changes.h"
#include "certexpiry/cert_days_left.h"
#include "smartlog/smartlog.h"

namespace dokel::cards {

CardWatcher::CardWatcher(std::shared_ptr<const ReaderAggregator> agg, events::PublishFn publish,
                         CertFn onCert, NowFn now)
    : agg_(std::move(agg)),
      publish_(std::move(publish)),
      onCert_(std::move(onCert)),
      now_(std::move(now)) {}

namespace {

// The log itself may fail (out of memory); the watcher's task must survive that too.
void logFailedCycle(const char* what) noexcept {
  try {
    smartlog::warning(smartlog::kPkcs11, "Kart izleme turu tamamlanamadı", what);
  } catch (...) {
  }
}

}  // namespace

void CardWatcher::run(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any wake;
  auto next = std::chrono::steady_clock::now() + kPollInterval;
  while (true) {
    {
      std::unique_lock lock(mu);
      wake.wait_until(lock, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) return;
    // Nothing may escape the task; a failed cycle is logged and the next one tries again.
    try {
      tick();
    } catch (const std::exception& e) {
      logFailedCycle(e.what());
    } catch (...) {
      logFailedCycle("unknown exception");
    }
    // A tick that overran its slot is not made up for: the next one is a full interval later.
    next += kPollInterval;
    if (const auto now = std::chrono::steady_clock::now(); next < now) next = now + kPollInterval;
  }
}

void CardWatcher::tick() {
  const SlotMap none;
  auto current = scanSlots(*agg_, slots_ ? *slots_ : none);
  if (!current) return;  // the cards are busy: try again next cycle

  // The slots found by the very first scan are the starting state, not changes.
  if (slots_) {
    for (const auto& event : diffSlots(*slots_, *current)) publish_(event);
  }

  for (const auto& [key, state] : *current) {
    if (!state.hasToken) continue;
    bool hadToken = false;
    if (slots_) {
      auto before = slots_->find(key);
      hadToken = before != slots_->end() && before->second.hasToken;
    }
    if (!hadToken) pending_[key] = kCertificateReadAttempts;
  }
  std::erase_if(pending_, [&current](const auto& entry) {
    auto it = current->find(entry.first);
    return it == current->end() || !it->second.hasToken;
  });

  scheduleRecheck(*current);
  slots_ = std::move(current);
  readPendingCertificates();
}

bool CardWatcher::takeStartingState() {
  if (slots_) return true;
  auto current = scanSlots(*agg_, SlotMap{});
  if (!current) return false;
  // The cards present now count as already known: no insert events and no pending reads from
  // this scan; the first tick's re-check reads their certificates.
  slots_ = std::move(current);
  return true;
}

void CardWatcher::scheduleRecheck(const SlotMap& current) {
  const Clock::time_point now = now_();
  if (lastRecheck_ && now - *lastRecheck_ < kRecheckInterval) return;
  lastRecheck_ = now;
  for (const auto& [key, state] : current) {
    if (state.hasToken) pending_.try_emplace(key, kCertificateReadAttempts);
  }
}

void CardWatcher::readPendingCertificates() {
  for (const SlotKey& key : sortedSlotKeys(pending_)) {
    SlotCertificateRead read = readSlotCertificate(*agg_, key.vendorID, key.slotID);
    if (!read.attempted) return;  // the cards are busy: the rest wait with their counts
    if (!read.certificate) {
      if (--pending_[key] <= 0) {
        pending_.erase(key);
        smartlog::debug(smartlog::kPkcs11, "Takılan kartın sertifikası okunamadı",
                        read.certificate.error().text());
      }
      continue;
    }
    pending_.erase(key);
    publishCertificate(key.vendorID, key.slotID, read.certificate->get());
  }
}

void CardWatcher::publishCertificate(const std::string& vendorID, std::uint64_t slotID,
                                     const X509* cert) {
  events::HelperEvent event{.Type = events::kCertificateRead,
                            .VendorID = vendorID,
                            .SlotID = slotID,
                            .Label = {},
                            .Reader = {},
                            .ValidTo = certificateTimeText(X509_get0_notAfter(cert)),
                            .DaysLeft = std::nullopt};
  if (auto notAfter = certexpiry::certificateNotAfter(cert)) {
    event.DaysLeft = certexpiry::certDaysLeft(*notAfter, now_());
  }
  publish_(event);
  // The event always goes out before any expiry warning of the same certificate.
  if (onCert_) onCert_(cert);
}

RunningCardWatcher::RunningCardWatcher(std::unique_ptr<CardWatcher> watcher)
    : watcher_(std::move(watcher)),
      task_([w = watcher_.get()](std::stop_token stop) { w->run(std::move(stop)); }) {}

void RunningCardWatcher::stop() {
  if (!task_.joinable()) return;
  task_.request_stop();
  task_.join();
}

std::shared_ptr<RunningCardWatcher> watchCards(std::shared_ptr<const ReaderAggregator> agg,
                                               events::PublishFn publish,
                                               CardWatcher::CertFn onCert) {
  auto watcher = std::make_unique<CardWatcher>(std::move(agg), std::move(publish),
                                               std::move(onCert), CardWatcher::Clock::now);
  // Called before the server serves: nothing else holds the card lock yet.
  watcher->takeStartingState();
  return std::make_shared<RunningCardWatcher>(std::move(watcher));
}

}  // namespace dokel::cards
