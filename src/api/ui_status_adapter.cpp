#include "api/ui_status_adapter.h"

#include "core/version.h"

namespace dokel::api {

UiStatusAdapter::UiStatusAdapter(std::shared_ptr<cards::ReaderAggregator> agg, int port,
                                 UpdateSnapshotFn updateSnapshot, CertDaysLeftFn certDaysLeft)
    : agg(std::move(agg)),
      port(port),
      updateSnapshot(std::move(updateSnapshot)),
      certDaysLeft(std::move(certDaysLeft)) {}

StatusSnapshot UiStatusAdapter::Snapshot() {
  StatusSnapshot status;
  status.ServiceRunning = true;
  status.Version = kVersion;
  status.Port = port;

  std::unique_lock<std::mutex> cardLock;
  if (agg) {
    cardLock = agg->lockCards();
    status.ReaderCount = agg->countReadersLocked();
    status.VendorsLoaded = static_cast<int>(agg->libs().size());
  }
  if (updateSnapshot) status.Update = updateSnapshot();
  // Under the card lock and after the updater, as every status reader takes these locks.
  if (certDaysLeft) status.CertDaysLeft = certDaysLeft();
  return status;
}

}  // namespace dokel::api
