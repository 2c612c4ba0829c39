#pragma once

// The system tray: an icon with a tooltip and a menu of plain and check-box items. The loop runs
// on the thread that calls run; every other operation may be called from any thread, is handed
// to that loop and returns at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace dokel::platform {

// A menu item's handle, valid for the facility's whole life.
using TrayItem = int;

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  // Runs the loop on the calling thread until quit. onReady runs on the loop once items can be
  // added. A quit that came before run makes run return at once, without onReady.
  virtual void run(std::function<void()> onReady) = 0;
  // Ends the loop; only the first call counts. Any thread, also before run.
  virtual void quit() = 0;

  // The icon from a PNG image (the same bytes again change nothing).
  virtual void setIcon(std::span<const std::uint8_t> png) = 0;
  virtual void setTooltip(const std::string& text) = 0;
  virtual void setTitle(const std::string& text) = 0;

  virtual TrayItem addItem(const std::string& title, const std::string& tooltip) = 0;
  virtual TrayItem addCheckItem(const std::string& title, const std::string& tooltip,
                                bool checked) = 0;
  virtual void addSeparator() = 0;

  virtual void setItemTitle(TrayItem item, const std::string& title) = 0;
  virtual void setItemEnabled(TrayItem item, bool enabled) = 0;
  virtual void setItemVisible(TrayItem item, bool visible) = 0;
  // Changes the check mark only: it is not reported as a click.
  virtual void setItemChecked(TrayItem item, bool checked) = 0;
  // Called on the loop's thread for every click on the item; it must not block. A check-box
  // item keeps its mark until setItemChecked changes it.
  virtual void onItemClicked(TrayItem item, std::function<void()> onClick) = 0;
};

// The tray of this system: the desktop's status-notifier tray where a graphical session, a
// session bus and a working GTK exist; otherwise a loop with no icon that only waits for quit,
// and headlessReason says why (for the caller's log: this layer logs nothing).
struct SystemTray {
  std::unique_ptr<TrayFacility> tray;
  std::string headlessReason;  // empty when the icon is shown
};

// appId names the icon on the bus. Call on the thread that will run the tray.
SystemTray newSystemTray(const std::string& appId);

}  // namespace dokel::platform
