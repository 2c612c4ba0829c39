#include "ui/traydriver/menu_texts.h"

namespace dokel::traydriver {

std::string certMenuText(std::optional<int> daysLeft) {
  if (!daysLeft) return "";
  if (*daysLeft < 0) return "⚠ Sertifikanızın süresi doldu";
  if (*daysLeft == 0) return "⚠ Sertifikanızın süresi bugün doluyor";
  return "⚠ Sertifikanızın süresi " + std::to_string(*daysLeft) + " gün sonra doluyor";
}

UpdateItemState updateMenuState(UpdateState state, const std::string& latestVersion) {
  // While the updater is busy a click could only start a second, conflicting run.
  switch (state) {
    case UpdateState::Checking:
      return {"Güncelleme denetleniyor...", false};
    case UpdateState::Downloading:
      return {"Sürüm " + latestVersion + " indiriliyor...", false};
    case UpdateState::Installing:
      return {"Güncelleme kuruluyor...", false};
    case UpdateState::Error:
      return {"Güncelleme hatası: tekrar dene", true};
    case UpdateState::Ready:
      return {"Sürüm " + latestVersion + " hazır: kur", true};
    case UpdateState::Idle:
    case UpdateState::UpToDate:
    case UpdateState::Manual:
      break;
  }
  return {"Güncellemeleri denetle", true};
}

}  // namespace dokel::traydriver
