// p11-kit module files and module discovery.

#include "pkcs11/pkcs11_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "build_config.h"
#include "platform/system_family.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace dokel::pkcs11 {
namespace {

using dokel::testing::ScopedTempDir;
using dokel::testing::writeFileBytes;

TEST(ReadP11KitModulePath, FirstModuleLine) {
  struct Case {
    const char* name;
    std::string content;
    const char* expected;
  };
  const std::string longLine(65537, 'x');
  const Case cases[] = {
      {"blanks around", "   module: /usr/lib/pkcs11/libx.so   \n", "/usr/lib/pkcs11/libx.so"},
      {"capital M", "Module: /usr/lib/libx.so\n", ""},
      {"blank before the colon", "module : /usr/lib/libx.so\n", ""},
      {"first of several", "# comment\nmodule:a.so\nmodule:b.so\n", "a.so"},
      {"CRLF and tabs", "critical: yes\r\n\tmodule:\tlibx.so\t\r\n", "libx.so"},
      {"no final line feed", "priority: 1\nmodule: /opt/libx.so", "/opt/libx.so"},
      {"no module line", "priority: 1\ntrust-policy: yes\n", ""},
      {"empty value", "module:   \n", ""},
      {"over-long line first", longLine + "\nmodule: libx.so\n", ""},
      {"over-long line after", "module: libx.so\n" + longLine + "\n", "libx.so"},
      {"longest line allowed", std::string(65536, 'y') + "\nmodule: libx.so\n", "libx.so"},
      {"empty file", "", ""},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    writeFileBytes(dir.file("x.module"), c.content);
    EXPECT_EQ(readP11KitModulePath(dir.file("x.module")), c.expected) << c.name;
  }
  EXPECT_EQ(readP11KitModulePath(dir.file("absent.module")), "");
}

TEST(IsNonCardModule, ByTheFileName) {
  struct Case {
    const char* path;
    bool nonCard;
  };
  const Case cases[] = {
      {"/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-trust.so", true},
      {"/usr/lib/x86_64-linux-gnu/pkcs11/gnome-keyring-pkcs11.so", true},
      {"/usr/lib/GNOME-KEYRING-PKCS11.SO", true},
      {"/usr/lib/P11-Kit-Trust.so", true},
      {"/usr/lib/libssh-agent-p11.so", true},
      {"/usr/lib/libakisp11.so", false},
      {"/usr/lib/trust/libakisp11.so", false},  // only the last element counts
      {"/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isNonCardModule(c.path), c.nonCard) << c.path;
}

TEST(discoverP11KitModules, ConfigurationDirectoriesInFileNameOrder) {
  if (platform::runningOnWindows()) GTEST_SKIP() << "p11-kit's module files are a Linux matter";
  ScopedTempDir root;
  const std::string system = root.file("share"), etc = root.file("etc"), user = root.file("user");
  for (const auto& dir : {system, etc, user}) std::filesystem::create_directories(dir);
  writeFileBytes(system + "/opensc.module", "module: opensc-pkcs11.so\n");  // relative
  writeFileBytes(system + "/p11-kit-trust.module", "module: p11-kit-trust.so\npriority: 1\n");
  writeFileBytes(system + "/softhsm2.module", "module: /usr/lib/softhsm/libsofthsm2.so\n");
  writeFileBytes(system + "/vendor.module", "module: /opt/vendor/libvendor.so\n");
  writeFileBytes(system + "/notes.txt", "module: /opt/ignored.so\n");
  writeFileBytes(etc + "/broken.module", "priority: 1\n");
  writeFileBytes(etc + "/again.module", "module: /usr/lib/softhsm//libsofthsm2.so\n");  // duplicate
  writeFileBytes(user + "/vendor.module",
                 "module: /home/me/libmine.so\n");  // replaces the system one
  writeFileBytes(user + "/keyring.module", "module: /usr/lib/gnome-keyring-pkcs11.so\n");
  std::filesystem::create_directories(user + "/dir.module");

  auto modules = discoverP11KitModules({system, etc, user, root.file("absent")}, "/mods");
  EXPECT_EQ(modules, (std::vector<std::string>{
                         "/usr/lib/softhsm//libsofthsm2.so",  // again.module sorts first
                         "/mods/opensc-pkcs11.so",
                         "/home/me/libmine.so",
                     }));
}

TEST(discoverP11KitModules, ThisMachinesRegisteredModules) {
  if (platform::runningOnWindows()) GTEST_SKIP() << "p11-kit's module files are a Linux matter";
  const std::string registration = "/usr/share/p11-kit/modules/softhsm2.module";
  if (!std::filesystem::exists(registration)) GTEST_SKIP() << "SoftHSM2 not registered";
  const std::string expected = readP11KitModulePath(registration);
  auto modules = discoverP11KitModules();
  EXPECT_NE(std::find(modules.begin(), modules.end(), expected), modules.end());
  for (const auto& path : modules) {
    EXPECT_FALSE(isNonCardModule(path)) << path;
    EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
  }
  EXPECT_FALSE(std::string(build::kP11KitModulePath).empty());
}

}  // namespace
}  // namespace dokel::pkcs11
