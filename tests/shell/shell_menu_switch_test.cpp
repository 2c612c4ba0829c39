// The right-click menu switch on a Linux desktop: per-user override files in a private XDG data
// directory over the package's own menu entries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/shell_menu.h"
#include "shell/shell_menu_switch.h"
#include "support/temp_dir.h"

namespace dokel::shell {
namespace {

namespace fs = std::filesystem;

class MapEnvironment final : public platform::Environment {
 public:
  std::map<std::string, std::string, std::less<>> vars;
  std::string get(std::string_view name) const override {
    auto it = vars.find(name);
    return it == vars.end() ? "" : it->second;
  }
};

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ShellMenuSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.vars["XDG_DATA_HOME"] = home().string();
    env_.vars["XDG_DATA_DIRS"] = (dir_.path() / "none").string() + ":" + system().string();
    env_.vars["HOME"] = (dir_.path() / "nobody").string();
  }
  void install() {
    const fs::path data = DOKEL_LINUX_DATA_DIR;
    fs::create_directories(system() / "applications");
    fs::create_directories(system() / "kio" / "servicemenus");
    fs::copy_file(data / "nuvaridokel-helper.desktop",
                  system() / "applications" / "nuvaridokel-helper.desktop");
    fs::copy_file(data / "servicemenus" / "nuvaridokel-helper.desktop",
                  system() / "kio" / "servicemenus" / "nuvaridokel-helper.desktop");
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path system() const { return dir_.path() / "usr-share"; }
  fs::path verbsOverride() const { return home() / "kio/servicemenus/nuvaridokel-helper.desktop"; }
  fs::path openWithOverride() const { return home() / "applications/nuvaridokel-helper.desktop"; }

  testing::ScopedTempDir dir_;
  MapEnvironment env_;
};

TEST_F(ShellMenuSwitchTest, HidingWritesOverridesAndShowingRemovesThemTwiceEachWay) {
  install();
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(applyShellMenu(false, env_)) << round;
    const std::string verbs = readText(verbsOverride());
    EXPECT_NE(verbs.find("\nHidden=true\n"), std::string::npos) << verbs;
    EXPECT_EQ(verbs.find("MimeType="), std::string::npos) << verbs;
    EXPECT_NE(verbs.find("Exec=nuvaridokel-helper --shell sign %f"), std::string::npos);
    EXPECT_TRUE((fs::status(verbsOverride()).permissions() & fs::perms::owner_exec) !=
                fs::perms::none);

    const std::string openWith = readText(openWithOverride());
    EXPECT_EQ(openWith.find("MimeType="), std::string::npos) << openWith;
    EXPECT_EQ(openWith.find("Hidden="), std::string::npos) << openWith;
    EXPECT_NE(openWith.find("Exec=nuvaridokel-helper --shell open %f"), std::string::npos);
  }
  // The installed entries stay as the package left them.
  EXPECT_NE(readText(system() / "applications/nuvaridokel-helper.desktop").find("MimeType="),
            std::string::npos);

  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(applyShellMenu(true, env_)) << round;
    EXPECT_FALSE(fs::exists(verbsOverride()));
    EXPECT_FALSE(fs::exists(openWithOverride()));
  }
}

TEST_F(ShellMenuSwitchTest, WithoutInstalledEntriesNothingIsWritten) {
  for (bool visible : {false, true, false}) {
    auto applied = applyShellMenu(visible, env_);
    EXPECT_TRUE(applied) << applied.error().text();
  }
  EXPECT_FALSE(fs::exists(home()));
}

TEST_F(ShellMenuSwitchTest, TheUsersOwnFilesAreLeftAloneAndEachIsReported) {
  install();
  fs::create_directories(verbsOverride().parent_path());
  fs::create_directories(openWithOverride().parent_path());
  std::ofstream(verbsOverride()) << "[Desktop Entry]\nType=Service\n";
  std::ofstream(openWithOverride()) << "[Desktop Entry]\nType=Application\n";

  for (bool visible : {false, true}) {
    auto applied = applyShellMenu(visible, env_);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text(), "shell menu: " + verbsOverride().string() +
                                          " was not written by the helper; left as it is\n" +
                                          "shell menu: " + openWithOverride().string() +
                                          " was not written by the helper; left as it is");
  }
  EXPECT_EQ(readText(verbsOverride()), "[Desktop Entry]\nType=Service\n");
  EXPECT_EQ(readText(openWithOverride()), "[Desktop Entry]\nType=Application\n");
}

TEST_F(ShellMenuSwitchTest, TheSwitchStoresThePreferenceThenAppliesIt) {
  install();
  const std::string settings = (dir_.path() / "settings.json").string();
  state::PrefsStore prefs(settings);

  setShellMenuEnabled(prefs, false, env_);
  EXPECT_TRUE(prefs.get().ShellMenuOff);
  EXPECT_NE(readText(settings).find("\"shellMenuOff\":true"), std::string::npos);
  EXPECT_TRUE(fs::exists(verbsOverride()));

  setShellMenuEnabled(prefs, true, env_);
  EXPECT_FALSE(prefs.get().ShellMenuOff);
  EXPECT_NE(readText(settings).find("\"shellMenuOff\":false"), std::string::npos);
  EXPECT_FALSE(fs::exists(verbsOverride()));

  // At start the preference wins over what the files say.
  prefs.update([](state::UserPrefs& p) { p.ShellMenuOff = true; });
  syncShellMenu(prefs, env_);
  EXPECT_TRUE(fs::exists(openWithOverride()));
}

}  // namespace
}  // namespace dokel::shell
