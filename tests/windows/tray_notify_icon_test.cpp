// The notification-area tray on a Windows shell (Wine's, on an X display): the icon is added and
// removed, a menu command reaches the item's handler, and changes made from another thread show
// in the menu the user opens.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/tray_facility.h"
#include "platform/windows/tray_notify_icon.h"

namespace dokel::platform::windows {
namespace {

HWND trayWindow() {
  return ::FindWindowW(kTrayWindowClass, nullptr);
}

// Whether the shell still knows the tray's icon: modifying an unknown icon fails.
bool iconShown(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_TIP;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

struct MenuLine {
  std::wstring text;  // empty for a separator
  UINT state;
};

// Opens the tray's menu as a click on the icon does, reads what it shows, and closes it again.
std::vector<MenuLine> openMenu(HWND tray) {
  std::vector<MenuLine> lines;
  std::thread reader([&] {
    HWND popup = nullptr;
    for (int i = 0; i < 200 && popup == nullptr; ++i) {
      popup = ::FindWindowW(L"#32768", nullptr);  // the class of every popup menu
      if (popup == nullptr || !::IsWindowVisible(popup)) {
        popup = nullptr;
        ::Sleep(50);
      }
    }
    if (popup == nullptr) return;
    auto menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
    for (int i = 0; menu != nullptr && i < ::GetMenuItemCount(menu); ++i) {
      wchar_t text[256] = {};
      ::GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
      lines.push_back({text, ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION)});
    }
    ::PostMessageW(tray, WM_CANCELMODE, 0, 0);
    ::PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  // The tray's thread opens the menu: this is that thread, so the message is handled right here.
  ::SendMessageW(tray, kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP);
  reader.join();
  return lines;
}

TEST(NotifyIconTrayTest, IconIsAddedWhileRunningAndRemovedByQuit) {
  SystemTray system = newSystemTray("nuvaridokel-tray-test");
  ASSERT_EQ(system.headlessReason, "") << "an X display and Wine's shell are needed";
  HWND window = trayWindow();
  ASSERT_NE(window, nullptr);
  bool shownWhileRunning = false;
  std::thread quitter;
  system.tray->run([&] {
    system.tray->setTooltip("Nuvari DOKEL Helper");
    shownWhileRunning = iconShown(window);
    quitter = std::thread([&] { system.tray->quit(); });
  });
  quitter.join();
  EXPECT_TRUE(shownWhileRunning);
  EXPECT_FALSE(iconShown(window)) << "quit leaves the icon in the notification area";
}

TEST(NotifyIconTrayTest, CommandsReachTheItemsHandlersOnlyForShownEnabledItems) {
  SystemTray system = newSystemTray("nuvaridokel-tray-test");
  ASSERT_EQ(system.headlessReason, "");
  HWND window = trayWindow();
  std::atomic<int> openClicks = 0, hiddenClicks = 0, disabledClicks = 0;
  system.tray->run([&] {
    TrayItem open = system.tray->addItem("Aç", "");
    TrayItem hidden = system.tray->addItem("Gizli", "");
    TrayItem disabled = system.tray->addItem("Kapalı", "");
    TrayItem quit = system.tray->addItem("Çıkış", "");
    system.tray->setItemVisible(hidden, false);
    system.tray->setItemEnabled(disabled, false);
    system.tray->onItemClicked(open, [&] { ++openClicks; });
    system.tray->onItemClicked(hidden, [&] { ++hiddenClicks; });
    system.tray->onItemClicked(disabled, [&] { ++disabledClicks; });
    system.tray->onItemClicked(quit, [&] { system.tray->quit(); });
    // Posted as the menu posts them when the user picks an item; the quit comes last.
    for (TrayItem item : {open, hidden, disabled, open, quit}) {
      ::PostMessageW(window, WM_COMMAND, trayCommandId(item), 0);
    }
  });
  EXPECT_EQ(openClicks, 2);
  EXPECT_EQ(hiddenClicks, 0);
  EXPECT_EQ(disabledClicks, 0);
}

TEST(NotifyIconTrayTest, ChangesFromAnotherThreadShowInTheMenu) {
  SystemTray system = newSystemTray("nuvaridokel-tray-test");
  ASSERT_EQ(system.headlessReason, "");
  HWND window = trayWindow();
  std::vector<MenuLine> before, after;
  system.tray->run([&] {
    TrayItem status = system.tray->addItem("● Hazırlanıyor...", "Servis durumu");
    TrayItem cert = system.tray->addItem("Sertifika uyarısı", "");
    system.tray->addSeparator();
    TrayItem stats = system.tray->addCheckItem("Anonim kullanım istatistiği gönder", "", true);
    system.tray->setItemEnabled(status, false);
    system.tray->setItemVisible(cert, false);
    before = openMenu(window);

    std::thread other([&] {
      system.tray->setItemTitle(status, "● 1 okuyucu hazır");
      system.tray->setItemTitle(cert, "⚠ Sertifikanızın süresi 3 gün sonra doluyor");
      system.tray->setItemVisible(cert, true);
      system.tray->setItemChecked(stats, false);
    });
    other.join();
    after = openMenu(window);
    system.tray->quit();
  });

  ASSERT_EQ(before.size(), 3u);  // the hidden warning is left out
  EXPECT_EQ(before[0].text, L"● Hazırlanıyor...");
  EXPECT_TRUE(before[0].state & MF_GRAYED);
  EXPECT_TRUE(before[1].state & MF_SEPARATOR);
  EXPECT_EQ(before[2].text, L"Anonim kullanım istatistiği gönder");
  EXPECT_TRUE(before[2].state & MF_CHECKED);

  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].text, L"● 1 okuyucu hazır");
  EXPECT_EQ(after[1].text, L"⚠ Sertifikanızın süresi 3 gün sonra doluyor");
  EXPECT_FALSE(after[1].state & MF_GRAYED);
  EXPECT_FALSE(after[3].state & MF_CHECKED);
}

}  // namespace
}  // namespace dokel::platform::windows
