#include "platform/linux/tray_indicator_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <vector>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/private_dir.h"
#include "platform/replace_file.h"

namespace dokel::platform {
namespace {

// The directory of the icon files: the indicator names its icon, and the tray host loads it by
// that name from the theme path we give it. One per user, kept: a file's name comes from its
// content, so every helper of the user shares it and nothing piles up.
std::string iconDir() {
  std::string base = g_get_user_runtime_dir();
  if (base.empty() || ::access(base.c_str(), W_OK) != 0) base = g_get_tmp_dir();
  std::string dir = base + "/nuvaridokel-tray-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Shared /tmp: only a directory of our own that nobody else may enter; otherwise a private
  // one, the same at every start.
  if (checkPrivateDir(dir)) return dir;
  auto fresh = reusePrivateTempDir(g_get_tmp_dir(), "nuvaridokel-tray-");
  return fresh ? *fresh : std::string();
}

// FNV-1a over the image: a short, stable name for its content.
std::string iconName(std::span<const std::uint8_t> png) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t b : png) hash = (hash ^ b) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("nuvaridokel-helper-") + hex;
}

// Written through the one file writer (a fresh temporary file, renamed), so a host never reads
// half an image; the directory is ours alone, and a file of the right size is taken as written
// (its name comes from its content).
bool writeIcon(const std::string& path, std::span<const std::uint8_t> bytes) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::size_t>(st.st_size) == bytes.size()) {
    return true;
  }
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return static_cast<bool>(
      replaceFile(path, data, 0600, "." + std::to_string(::getpid()) + ".tmp"));
}

class IndicatorTray final : public GlibTrayLoop {
 public:
  explicit IndicatorTray(const std::string& appId) : iconDir_(iconDir()) {
    indicator_ = app_indicator_new(appId.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  }

  ~IndicatorTray() override {
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }

  void setIcon(std::span<const std::uint8_t> png) override {
    post([this, bytes = std::vector<std::uint8_t>(png.begin(), png.end())] {
      if (bytes == iconBytes_ || iconDir_.empty()) return;
      // A new name for new bytes: hosts cache icons by name.
      std::string name = iconName(bytes);
      if (!writeIcon(iconDir_ + "/" + name + ".png", bytes)) return;
      iconBytes_ = bytes;
      app_indicator_set_icon_theme_path(indicator_, iconDir_.c_str());
      app_indicator_set_icon_full(indicator_, name.c_str(), tooltip_.c_str());
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    });
  }

  // The status-notifier item has no tooltip of its own; hosts show its title instead.
  void setTooltip(const std::string& text) override {
    post([this, text] {
      tooltip_ = text;
      if (!titleSet_) app_indicator_set_title(indicator_, text.c_str());
    });
  }

  void setTitle(const std::string& text) override {
    post([this, text] {
      titleSet_ = true;
      app_indicator_set_title(indicator_, text.c_str());
    });
  }

  TrayItem addItem(const std::string& title, const std::string& tooltip) override {
    TrayItem id = nextItem();
    post([this, id, title, tooltip] {
      append(id, gtk_menu_item_new_with_label(title.c_str()), tooltip);
    });
    return id;
  }

  TrayItem addCheckItem(const std::string& title, const std::string& tooltip,
                        bool checked) override {
    TrayItem id = nextItem();
    post([this, id, title, tooltip, checked] {
      GtkWidget* item = gtk_check_menu_item_new_with_label(title.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
      append(id, item, tooltip);
    });
    return id;
  }

  void addSeparator() override {
    post([this] {
      GtkWidget* separator = gtk_separator_menu_item_new();
      gtk_widget_show(separator);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), separator);
    });
  }

  void setItemTitle(TrayItem id, const std::string& title) override {
    post([this, id, title] {
      if (Item* item = find(id))
        gtk_menu_item_set_label(GTK_MENU_ITEM(item->widget), title.c_str());
    });
  }

  void setItemEnabled(TrayItem id, bool enabled) override {
    post([this, id, enabled] {
      if (Item* item = find(id)) gtk_widget_set_sensitive(item->widget, enabled);
    });
  }

  void setItemVisible(TrayItem id, bool visible) override {
    post([this, id, visible] {
      if (Item* item = find(id)) gtk_widget_set_visible(item->widget, visible);
    });
  }

  void setItemChecked(TrayItem id, bool checked) override {
    post([this, id, checked] {
      if (Item* item = find(id)) setCheckQuietly(*item, checked);
    });
  }

  void onItemClicked(TrayItem id, std::function<void()> onClick) override {
    post([this, id, onClick = std::move(onClick)] {
      if (Item* item = find(id)) item->onClick = onClick;
    });
  }

 private:
  struct Item {
    GtkWidget* widget = nullptr;
    gulong activateHandler = 0;
    std::function<void()> onClick;
  };

  // What the "activate" signal carries to its handler.
  struct ClickRoute {
    IndicatorTray* tray;
    TrayItem id;
  };

  Item* find(TrayItem id) {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
  }

  void append(TrayItem id, GtkWidget* widget, const std::string& tooltip) {
    gtk_widget_set_tooltip_text(widget, tooltip.c_str());
    Item& item = items_[id];
    item.widget = widget;
    item.activateHandler = g_signal_connect_data(
        widget, "activate", G_CALLBACK(&IndicatorTray::onActivate), new ClickRoute{this, id},
        [](gpointer data, GClosure*) { delete static_cast<ClickRoute*>(data); }, GConnectFlags{});
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
  }

  // Setting a check item's state activates it in GTK: keep that from looking like a click.
  static void setCheckQuietly(Item& item, bool checked) {
    if (!GTK_IS_CHECK_MENU_ITEM(item.widget)) return;
    g_signal_handler_block(item.widget, item.activateHandler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), checked);
    g_signal_handler_unblock(item.widget, item.activateHandler);
  }

  static void onActivate(GtkMenuItem* widget, gpointer data) {
    auto* route = static_cast<ClickRoute*>(data);
    Item* item = route->tray->find(route->id);
    if (item == nullptr) return;
    // GTK has already flipped a check item; its mark changes only through setItemChecked.
    if (GTK_IS_CHECK_MENU_ITEM(widget)) {
      setCheckQuietly(*item, !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)));
    }
    if (!item->onClick) return;
    try {
      item->onClick();
    } catch (...) {
      // A C callback: nothing may escape; the click is lost.
    }
  }

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  const std::string iconDir_;
  std::vector<std::uint8_t> iconBytes_;
  std::string tooltip_;
  bool titleSet_ = false;
  std::map<TrayItem, Item> items_;  // only touched on the loop's thread
};

}  // namespace

std::unique_ptr<TrayFacility> newIndicatorTray(const std::string& appId) {
  return std::make_unique<IndicatorTray>(appId);
}

}  // namespace dokel::platform
