#include <gtest/gtest.h>
#include <windows.h>

#include "platform/environment.h"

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

}  // namespace
}  // namespace dokel::platform
