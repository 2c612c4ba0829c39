#include <gtest/gtest.h>
#include <windows.h>

#include "platform/environment.h"
#include "platform/notifications.h"
#include "platform/processes.h"

namespace dokel::platform {
namespace {

TEST(OsLayerTest, EnvironmentIsReadAsUtf8) {
  // "C:\Kullanıcılar\Şule"
  ASSERT_TRUE(
      ::SetEnvironmentVariableW(L"DOKEL_OS_LAYER_TEST", L"C:\\Kullan\u0131c\u0131lar\\\u015Eule"));
  EXPECT_EQ(processEnvironment().get("DOKEL_OS_LAYER_TEST"),
            "C:\\Kullan\xC4\xB1"
            "c\xC4\xB1lar\\\xC5\x9Eule");
  ::SetEnvironmentVariableW(L"DOKEL_OS_LAYER_TEST", nullptr);
  EXPECT_EQ(processEnvironment().get("DOKEL_OS_LAYER_TEST"), "");
}

// Windows drops the toasts of an unregistered notifier ID silently: only the registration the
// installer writes makes a shown toast count as seen.
TEST(OsLayerTest, NotificationsReachTheUserOnlyUnderARegisteredNotifierId) {
  const std::string appName = "Nuvari DOKEL Helper \xC5\x9Eube test";  // "Şube"
  const std::wstring key = L"Software\\Classes\\AppUserModelId\\Nuvari DOKEL Helper \u015Eube test";
  ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  auto missing = notificationsReachUser(appName);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with(
      "toast notifier id not registered: HKCU\\Software\\Classes\\AppUserModelId\\" + appName))
      << missing.error().text();

  HKEY made = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                              &made, nullptr),
            ERROR_SUCCESS);
  ::RegCloseKey(made);
  EXPECT_TRUE(notificationsReachUser(appName));
  EXPECT_FALSE(notificationsReachUser("Nuvari DOKEL Helper other"));
  ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

// msiexec reports "installed, restart pending" as 3010: the whole exit code must come through.
TEST(OsLayerTest, RunCommandGivesTheWholeExitCode) {
  const std::string cmd = processEnvironment().get("WINDIR") + "\\System32\\cmd.exe";
  auto outcome = runCommand({cmd, "/c", "exit 3010"});
  EXPECT_EQ(outcome.exitCode, 3010);
  EXPECT_EQ(outcome.status ? std::string() : outcome.status.error().text(), "exit status 3010");
  outcome = runCommand({cmd, "/c", "exit 0"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_TRUE(outcome.status);
}

}  // namespace
}  // namespace dokel::platform
