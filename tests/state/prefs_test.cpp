#include "state/prefs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "state/statefile.h"
#include "state/user_state.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dokel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(PrefsStoreTest, TwoSavesLeaveOneCompactFileWithTheLastValues) {
  testing::ScopedTempDir dir;
  state::PrefsStore store(dir.file("settings.json"));
  store.update([](state::UserPrefs& p) { p.ShellMenuOff = true; });
  store.update([](state::UserPrefs& p) {
    p.TelemetryOff = true;
    p.ShellMenuOff = false;
  });
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(testing::fileBytes(dir.file("settings.json")),
            R"({"telemetryOff":true,"shellMenuOff":false})");
  EXPECT_TRUE(store.get().TelemetryOff);
}

TEST(PrefsStoreTest, ConcurrentUpdatesAreAllKeptAndTheFileMatchesMemory) {
  testing::ScopedTempDir dir;
  state::PrefsStore store(dir.file("settings.json"));
  auto flip = [&](bool telemetry) {
    for (int i = 0; i < 50; ++i) {
      store.update(
          [&](state::UserPrefs& p) { (telemetry ? p.TelemetryOff : p.ShellMenuOff) ^= true; });
    }
  };
  std::thread a(flip, true), b(flip, false);
  a.join();
  b.join();
  state::UserPrefs onDisk{true, true};
  ASSERT_TRUE(state::readJSONFile(store.path(), onDisk));
  EXPECT_FALSE(onDisk.TelemetryOff);  // 50 flips each: back to false
  EXPECT_FALSE(onDisk.ShellMenuOff);
}

TEST(PrefsStoreTest, AFailedSaveKeepsTheChangeInMemory) {
  testing::ScopedTempDir dir;
  testing::LogCapture log;
  std::ofstream(dir.file("blocker")) << "x";
  state::PrefsStore store(dir.file("blocker/settings.json"));
  store.update([](state::UserPrefs& p) { p.TelemetryOff = true; });
  EXPECT_TRUE(store.get().TelemetryOff);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].UserMessage, "Durum dosyası yazılamadı");
}

TEST(LoadUserStateTest, ReturnsTheStoreAndHandsOverTheTelemetryPath) {
  testing::ScopedTempDir dir;
  testing::ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  testing::LogCapture log;
  fs::create_directories(dir.file("NuvariDokel"));
  std::ofstream(dir.file("NuvariDokel/settings.json"))
      << R"({"telemetryOff":"no","shellMenuOff":true})";

  std::string telemetryPath;
  std::shared_ptr<state::PrefsStore> handedOver;
  auto store = state::loadUserState(
      [&](const std::string& path, const std::shared_ptr<state::PrefsStore>& prefs) {
        telemetryPath = path;
        handedOver = prefs;
      });

  ASSERT_NE(store, nullptr);
  EXPECT_EQ(handedOver, store);
  EXPECT_EQ(fs::path(store->path()), fs::path(dir.file("NuvariDokel/settings.json")));
  EXPECT_FALSE(store->get().TelemetryOff);  // wrong type: default kept
  EXPECT_TRUE(store->get().ShellMenuOff);
  EXPECT_EQ(fs::path(telemetryPath), fs::path(dir.file("NuvariDokel/telemetry.json")));
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].UserMessage, "Durum dosyası okunamadı");
}

}  // namespace
}  // namespace dokel
