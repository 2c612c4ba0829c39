#include "api/ui_status_adapter.h"

#include "core/version.h"

namespace dokel::api {

UiStatusAdapter::UiStatusAdapter(std::shared_ptr<cards::ReaderAggregator> agg, int port,
                                 UpdateSnapshotFn updateSnapshot, CertDaysLeftFn certDaysLeft)
    : agg_(std::move(agg)),
      port_(port),
      updateSnapshot_(std::move(updateSnapshot)),
      certDaysLeft_(std::move(certDaysLeft)) {}

StatusSnapshot UiStatusAdapter::snapshot() {
  StatusSnapshot status;
  status.ServiceRunning = true;
  status.Version = kVersion;
  status.Port = port_;

  std::unique_lock<std::mutex> cardLock;
  if (agg_) {
    cardLock = agg_->lockCards();
    status.ReaderCount = agg_->countReadersLocked();
    status.VendorsLoaded = static_cast<int>(agg_->libs().size());
  }
  if (updateSnapshot_) status.Update = updateSnapshot_();
  // Under the card lock and after the updater, as every status reader takes these locks.
  if (certDaysLeft_) status.CertDaysLeft = certDaysLeft_();
  return status;
}

}  // namespace dokel::api
