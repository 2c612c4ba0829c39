#pragma once

// The card watcher: twice a second it lists every slot of every loaded module, publishes one
// event per reader or card change, and reads the certificate of each newly present card (and of
// every present card once every 12 hours) without a PIN, publishing its end of validity and
// handing it to the expiry warnings.

#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "cards/reader_aggregator.h"
#include "cards/slot_scan.h"
#include "events/helper_event.h"

namespace dokel::cards {

class CardWatcher {
 public:
  using Clock = std::chrono::system_clock;
  using NowFn = std::function<Clock::time_point()>;
  // Called with each certificate read, after its certificate_read event went out.
  using CertFn = std::function<void(const X509*)>;

  static constexpr std::chrono::milliseconds kPollInterval{500};
  static constexpr int kCertificateReadAttempts = 6;
  static constexpr std::chrono::hours kRecheckInterval{12};

  // onCert may be empty: nothing is called then. now gives the time the days left are counted
  // from and the 12-hour re-check is measured with.
  CardWatcher(std::shared_ptr<const ReaderAggregator> agg, events::PublishFn publish, CertFn onCert,
              NowFn now);

  // Polls every kPollInterval until stop is requested; a tick that is running then completes.
  void run(std::stop_token stop);

  // One poll cycle: scan, publish the changes, read the certificates that are due. Does nothing
  // while the card lock is busy.
  void tick();

  // Takes the slots as they are now as the state the first tick compares with, publishing
  // nothing and reading no certificate (the first tick reads those of the cards present). False
  // when the card lock was busy: the first successful tick takes the state then.
  bool takeStartingState();

 private:
  void scheduleRecheck(const SlotMap& current);
  void readPendingCertificates();
  void publishCertificate(const std::string& vendorID, std::uint64_t slotID, const X509* cert);

  std::shared_ptr<const ReaderAggregator> agg_;
  events::PublishFn publish_;
  CertFn onCert_;
  NowFn now_;
  std::optional<SlotMap> slots_;                  // absent until the first successful scan
  std::map<SlotKey, int> pending_;                // certificate read attempts left per slot
  std::optional<Clock::time_point> lastRecheck_;  // absent: the first scan re-checks
};

// A watcher running in a task of its own. stop() ends it and waits for it; so does destruction.
class RunningCardWatcher {
 public:
  explicit RunningCardWatcher(std::unique_ptr<CardWatcher> watcher);
  ~RunningCardWatcher() { stop(); }
  RunningCardWatcher(const RunningCardWatcher&) = delete;
  RunningCardWatcher& operator=(const RunningCardWatcher&) = delete;

  void stop();

 private:
  std::unique_ptr<CardWatcher> watcher_;
  std::jthread task_;
};

// Starts watching the cards of agg on the system clock, publishing to publish and handing each
// certificate read to onCert (start-up passes the expiry warnings' check). The starting state is
// taken before it returns, so that a card the API can list from then on was seen by the watcher
// and its removal is an event, even before the first poll. The server's shutdown hook stops it
// (and then closes the event hub).
std::shared_ptr<RunningCardWatcher> watchCards(std::shared_ptr<const ReaderAggregator> agg,
                                               events::PublishFn publish,
                                               CardWatcher::CertFn onCert);

}  // namespace dokel::cards
