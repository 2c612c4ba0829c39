#pragma once

// The tray menu: builds the items on the tray facility, refreshes the status line, the
// certificate warning and the update item every few seconds, and turns clicks into calls of
// the TrayCallbacks.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/tray_facility.h"
#include "ui/traydriver/refresh_ticker.h"
#include "ui/traydriver/tray_callbacks.h"

namespace dokel::traydriver {

inline constexpr const char* kTrayTooltip = "Nuvari DOKEL Helper";

struct Options {
  std::string siteHost;                   // the editor's web site, as the first item names it
  std::span<const std::uint8_t> iconPng;  // must outlive Run
  std::shared_ptr<RefreshTicker> ticker;  // absent: every kRefreshInterval
};

// Runs the tray with the menu until it quits (the menu's "Çıkış", or quit from elsewhere), then
// ends the menu's tasks and returns.
void run(platform::TrayFacility& tray, ui::TrayCallbacks callbacks, Options options);

}  // namespace dokel::traydriver
