#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/windows/hidden_window.h"
#include "platform/windows/tray_notify_icon.h"
#include "platform/windows/wide_text.h"

namespace dokel::platform::windows {
namespace {

constexpr UINT kApplyIconMessage = WM_APP + 2;
constexpr UINT kQuitMessage = WM_APP + 3;
// The program's own icon resource, shown until the tray is given its image.
constexpr WORD kProgramIconResource = 32512;

struct MenuEntry {
  bool separator = false;
  bool checkBox = false;
  bool checked = false;
  bool enabled = true;
  bool visible = true;
  std::wstring title;
  std::function<void()> onClick;
};

class NotifyIconTray final : public TrayFacility {
 public:
  NotifyIconTray() = default;
  NotifyIconTray(const NotifyIconTray&) = delete;
  NotifyIconTray& operator=(const NotifyIconTray&) = delete;

  ~NotifyIconTray() override {
    if (window_ == nullptr) return;
    removeIcon();
    ::DestroyWindow(window_);
    if (ownedIcon_ != nullptr) ::DestroyIcon(ownedIcon_);
  }

  Status create() {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // Top-level: "TaskbarCreated" is broadcast to top-level windows only. A second tray in the
    // same process finds the class already there.
    auto window = createHiddenWindow(kTrayWindowClass, windowProc, this);
    if (!window) return failWrap("tray window: ", window.error());
    window_ = *window;
    shownIcon_ = ::LoadIconW(instance, MAKEINTRESOURCEW(kProgramIconResource));
    if (shownIcon_ == nullptr)
      shownIcon_ = ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION;
    if (!addIcon()) {
      return fail("Shell_NotifyIconW refused the icon (no notification area)");
    }
    return {};
  }

  void run(std::function<void()> onReady) override {
    bool quitAlready = false;
    {
      std::lock_guard lock(mu_);
      quitAlready = quit_;
    }
    if (quitAlready) {
      removeIcon();
      return;
    }
    if (onReady) onReady();
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    removeIcon();
  }

  void quit() override {
    {
      std::lock_guard lock(mu_);
      if (quit_) return;
      quit_ = true;
    }
    ::PostMessageW(window_, kQuitMessage, 0, 0);
  }

  void setIcon(std::span<const std::uint8_t> image) override {
    {
      std::lock_guard lock(mu_);
      if (std::ranges::equal(image, iconImage_)) return;
      iconImage_.assign(image.begin(), image.end());
    }
    ::PostMessageW(window_, kApplyIconMessage, 0, 0);
  }

  void setTooltip(const std::string& text) override {
    {
      std::lock_guard lock(mu_);
      tooltip_ = widen(text);
    }
    ::PostMessageW(window_, kApplyIconMessage, 0, 0);
  }

  // The notification area shows no title beside the icon.
  void setTitle(const std::string&) override {}

  TrayItem addItem(const std::string& title, const std::string&) override {
    MenuEntry entry;
    entry.title = widen(title);
    return add(std::move(entry));
  }

  // Menu items of Windows carry no tooltip: the title says it all.
  TrayItem addCheckItem(const std::string& title, const std::string&, bool checked) override {
    MenuEntry entry;
    entry.title = widen(title);
    entry.checkBox = true;
    entry.checked = checked;
    return add(std::move(entry));
  }

  void addSeparator() override {
    MenuEntry entry;
    entry.separator = true;
    add(std::move(entry));
  }

  void setItemTitle(TrayItem item, const std::string& title) override {
    change(item, [text = widen(title)](MenuEntry& e) { e.title = text; });
  }
  void setItemEnabled(TrayItem item, bool enabled) override {
    change(item, [enabled](MenuEntry& e) { e.enabled = enabled; });
  }
  void setItemVisible(TrayItem item, bool visible) override {
    change(item, [visible](MenuEntry& e) { e.visible = visible; });
  }
  void setItemChecked(TrayItem item, bool checked) override {
    change(item, [checked](MenuEntry& e) { e.checked = checked; });
  }
  void onItemClicked(TrayItem item, std::function<void()> onClick) override {
    change(item, [&onClick](MenuEntry& e) { e.onClick = std::move(onClick); });
  }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<NotifyIconTray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      if (auto handled = self->handle(message, wParam, lParam)) return *handled;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  // Runs on the tray's thread; none when the message is not the tray's.
  std::optional<LRESULT> handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTrayCallbackMessage) {
      // Version 0 of the protocol: the mouse message itself.
      const UINT mouse = static_cast<UINT>(lParam);
      if (mouse == WM_RBUTTONUP || mouse == WM_LBUTTONUP || mouse == WM_CONTEXTMENU) showMenu();
      return 0;
    }
    if (message == kApplyIconMessage) {
      applyIcon();
      return 0;
    }
    if (message == kQuitMessage) {
      removeIcon();
      ::PostQuitMessage(0);
      return 0;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == 0) {
      click(LOWORD(wParam));
      return 0;
    }
    // taskkill and the like close every top-level window: the session window turns that into the
    // shutdown, which quits the tray; this window stays until then, or the icon would be orphaned.
    if (message == WM_CLOSE) return 0;
    // Explorer started again: its notification area is empty.
    if (taskbarCreated_ != 0 && message == taskbarCreated_) {
      iconAdded_ = false;
      addIcon();
      return 0;
    }
    return std::nullopt;
  }

  TrayItem add(MenuEntry entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
    return static_cast<TrayItem>(entries_.size());  // handles count from 1
  }

  template <typename Change>
  void change(TrayItem item, Change&& apply) {
    std::lock_guard lock(mu_);
    if (item < 1 || static_cast<std::size_t>(item) > entries_.size()) return;
    apply(entries_[static_cast<std::size_t>(item) - 1]);
  }

  NOTIFYICONDATAW iconData(UINT flags) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kTrayIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = shownIcon_;
    std::lock_guard lock(mu_);
    // The tooltip's room is fixed; a longer text is cut.
    const std::size_t n = std::min(tooltip_.size(), std::size(data.szTip) - 1);
    std::copy_n(tooltip_.begin(), n, data.szTip);
    data.szTip[n] = L'\0';
    return data;
  }

  bool addIcon() {
    NOTIFYICONDATAW data = iconData(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    iconAdded_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    return iconAdded_;
  }

  void removeIcon() {
    if (!iconAdded_) return;
    NOTIFYICONDATAW data = iconData(0);
    ::Shell_NotifyIconW(NIM_DELETE, &data);
    iconAdded_ = false;
  }

  // The image as an icon (ICO and PNG images both work); the program's own icon stays when it
  // cannot be read.
  void applyIcon() {
    std::vector<std::uint8_t> image;
    {
      std::lock_guard lock(mu_);
      image = iconImage_;
    }
    if (!image.empty() && image != appliedImage_) {
      HICON icon = ::CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE,
                                              0x00030000, 0, 0, LR_DEFAULTCOLOR);
      if (icon != nullptr) {
        if (ownedIcon_ != nullptr) ::DestroyIcon(ownedIcon_);
        ownedIcon_ = icon;
        shownIcon_ = icon;
      }
      appliedImage_ = std::move(image);
    }
    if (!iconAdded_) return;
    NOTIFYICONDATAW data = iconData(NIF_ICON | NIF_TIP);
    ::Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void showMenu() {
    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) return;
    {
      std::lock_guard lock(mu_);
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        const MenuEntry& e = entries_[i];
        if (!e.visible) continue;
        if (e.separator) {
          ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
          continue;
        }
        UINT flags = MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED);
        if (e.checkBox && e.checked) flags |= MF_CHECKED;
        ::AppendMenuW(menu, flags, trayCommandId(static_cast<TrayItem>(i + 1)), e.title.c_str());
      }
    }
    // The menu closes when the user clicks elsewhere only if its window is in the foreground.
    ::SetForegroundWindow(window_);
    POINT at{};
    ::GetCursorPos(&at);
    ::TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
    ::PostMessageW(window_, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
  }

  void click(WORD command) {
    std::function<void()> onClick;
    {
      std::lock_guard lock(mu_);
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (trayCommandId(static_cast<TrayItem>(i + 1)) != command) continue;
        const MenuEntry& e = entries_[i];
        // A hidden or disabled item cannot be chosen, whatever sent the command.
        if (e.separator || !e.visible || !e.enabled) return;
        onClick = e.onClick;
      }
    }
    if (onClick) onClick();
  }

  HWND window_ = nullptr;
  UINT taskbarCreated_ = 0;
  // Touched on the tray's thread only.
  bool iconAdded_ = false;
  HICON shownIcon_ = nullptr;
  HICON ownedIcon_ = nullptr;
  std::vector<std::uint8_t> appliedImage_;

  std::mutex mu_;  // guards what follows
  bool quit_ = false;
  std::vector<MenuEntry> entries_;
  std::wstring tooltip_;
  std::vector<std::uint8_t> iconImage_;
};

}  // namespace

Result<std::unique_ptr<TrayFacility>> newNotifyIconTray() {
  auto tray = std::make_unique<NotifyIconTray>();
  if (Status made = tray->create(); !made) return fail(made.error());
  return std::unique_ptr<TrayFacility>(std::move(tray));
}

}  // namespace dokel::platform::windows
