#include "ui/traydriver/menu_texts.h"

namespace dokel::traydriver {

std::string certMenuText(std::optional<int> daysLeft) {
  if (!daysLeft) return "";
  if (*daysLeft < 0) return "⚠ Sertifikanızın süresi doldu";
  if (*daysLeft == 0) return "⚠ Sertifikanızın süresi bugün doluyor";
  return "⚠ Sertifikanızın süresi " + std::to_string(*daysLeft) + " gün sonra doluyor";
}

UpdateItemState updateMenuState(const std::string& state, const std::string& latestVersion) {
  // While the updater is busy a click could only start a second, conflicting run.
  if (state == "checking") return {"Güncelleme denetleniyor...", false};
  if (state == "downloading") return {"Sürüm " + latestVersion + " indiriliyor...", false};
  if (state == "installing") return {"Güncelleme kuruluyor...", false};
  if (state == "error") return {"Güncelleme hatası: tekrar dene", true};
  if (state == "ready") return {"Sürüm " + latestVersion + " hazır: kur", true};
  return {"Güncellemeleri denetle", true};
}

}  // namespace dokel::traydriver
