#include "ui/traydriver/summarize_status.h"

namespace dokel::traydriver {

std::string summarizeStatus(const StatusSnapshot& status) {
  if (!status.ServiceRunning) return "✕ Servis kapalı";
  // Readers are worthless without a driver module, so that comes first.
  if (status.VendorsLoaded == 0) return "⚠ Sürücü yok";
  if (status.ReaderCount == 0) return "⚠ Kart yok";
  return "● " + std::to_string(status.ReaderCount) + " okuyucu hazır";
}

}  // namespace dokel::traydriver
