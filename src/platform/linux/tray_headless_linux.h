#pragma once

#include "platform/linux/tray_loop_linux.h"

namespace dokel::platform {

// No icon and no menu: the loop only keeps the main thread until quit. Items get handles so
// that the menu's code runs unchanged; nobody can click them.
class HeadlessTray final : public GlibTrayLoop {
 public:
  void setIcon(std::span<const std::uint8_t>) override {}
  void setTooltip(const std::string&) override {}
  void setTitle(const std::string&) override {}
  TrayItem addItem(const std::string&, const std::string&) override { return nextItem(); }
  TrayItem addCheckItem(const std::string&, const std::string&, bool) override {
    return nextItem();
  }
  void addSeparator() override {}
  void setItemTitle(TrayItem, const std::string&) override {}
  void setItemEnabled(TrayItem, bool) override {}
  void setItemVisible(TrayItem, bool) override {}
  void setItemChecked(TrayItem, bool) override {}
  void onItemClicked(TrayItem, std::function<void()>) override {}
};

}  // namespace dokel::platform
