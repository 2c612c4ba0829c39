#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "cards/reader_aggregator.h"
#include "core/status_snapshot.h"

namespace dokel::api {

// The updater's updateSnapshot (read under the updater's own mutex); nullopt or an empty
// function while no updater exists.
using UpdateSnapshotFn = std::function<std::optional<UpdateStatus>()>;
// The certificate-warning tracker's days left (read under the tracker's own mutex); an empty
// function when no tracker exists.
using CertDaysLeftFn = std::function<std::optional<int>()>;

// Computes the status from the aggregator: the status endpoint's source and the tray's.
class UiStatusAdapter final : public StatusProvider {
 public:
  UiStatusAdapter(std::shared_ptr<cards::ReaderAggregator> agg, int port,
                  UpdateSnapshotFn updateSnapshot = {}, CertDaysLeftFn certDaysLeft = {});

  // Holds the card lock for the whole snapshot (the reader count asks every module afresh);
  // the updater's and the certificate tracker's mutexes are taken inside it, never the other
  // way round.
  StatusSnapshot snapshot() override;

 private:
  std::shared_ptr<cards::ReaderAggregator> agg_;
  int port_;
  UpdateSnapshotFn updateSnapshot_;
  CertDaysLeftFn certDaysLeft_;
};

}  // namespace dokel::api
