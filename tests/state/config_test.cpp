#include "state/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "build_config.h"
#include "platform/system_family.h"
#include "support/temp_dir.h"

namespace dokel {
namespace {

const std::vector<std::string> kDefaults = {build::kEditorUrl, "http://localhost:83",
                                            "http://localhost:4200"};

class LoadConfigTest : public ::testing::Test {
 protected:
  Result<state::Config> load(std::string_view content) {
    std::ofstream(path_, std::ios::binary) << content;
    return state::loadConfig(path_);
  }
  testing::ScopedTempDir dir_;
  std::string path_ = dir_.file("appsettings.json");
};

TEST_F(LoadConfigTest, MissingFileGivesTheDefaults) {
  auto cfg = state::loadConfig(dir_.file("absent.json"));
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->Port, 31443);
  EXPECT_TRUE(cfg->Pkcs11LibPaths.empty());
  EXPECT_EQ(cfg->AllowedOrigins, kDefaults);
  EXPECT_FALSE(cfg->AutoUpdate.has_value());
  EXPECT_TRUE(cfg->autoUpdateEnabled());
}

TEST_F(LoadConfigTest, AcceptedFiles) {
  const struct {
    const char* content;
    int port;
    std::vector<std::string> origins;
    std::vector<std::string> modules;
    std::optional<bool> autoUpdate;
  } cases[] = {
      {R"({"NuvariDokelService":{}})", 31443, kDefaults, {}, std::nullopt},
      {R"({})", 31443, kDefaults, {}, std::nullopt},
      {R"({"Logging":{"x":1},"NuvariDokelService":{"Port":0,"Extra":[1]}})",
       31443,
       kDefaults,
       {},
       std::nullopt},
      {R"({"NuvariDokelService":{"Port":65535}})", 65535, kDefaults, {}, std::nullopt},
      {R"({"NuvariDokelService":{"Port":1}})", 1, kDefaults, {}, std::nullopt},
      {R"({"nuvaridokelservice":{"port":8080,"allowedorigins":["https://a.example"]}})",
       8080,
       {"https://a.example"},
       {},
       std::nullopt},
      {R"({"NuvariDokelService":{"AllowedOrigins":[]}})", 31443, kDefaults, {}, std::nullopt},
      {R"({"NuvariDokelService":{"AllowedOrigins":null,"AutoUpdate":null}})",
       31443,
       kDefaults,
       {},
       std::nullopt},
      {R"({"NuvariDokelService":{"AutoUpdate":false,"Pkcs11LibPaths":["/opt/m.so"]}})",
       31443,
       kDefaults,
       {"/opt/m.so"},
       false},
      {"{\"NuvariDokelService\":{\"AutoUpdate\":true}}\r\n\t \n", 31443, kDefaults, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    auto cfg = load(c.content);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
    EXPECT_EQ(cfg->Port, c.port);
    EXPECT_EQ(cfg->AllowedOrigins, c.origins);
    EXPECT_EQ(cfg->Pkcs11LibPaths, c.modules);
    EXPECT_EQ(cfg->AutoUpdate, c.autoUpdate);
    EXPECT_EQ(cfg->autoUpdateEnabled(), c.autoUpdate.value_or(true));
  }
}

TEST_F(LoadConfigTest, PortOutOfRangeHasTheExactMessage) {
  for (long long port : {-1LL, 65536LL, 70000LL, 99999999999LL}) {
    auto cfg = load(R"({"NuvariDokelService":{"Port":)" + std::to_string(port) + "}}");
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().text(),
              "geçersiz port " + std::to_string(port) + ": 0-65535 aralığında olmalı");
  }
}

TEST_F(LoadConfigTest, RejectedFiles) {
  for (const char* content : {
           "",
           "\xEF\xBB\xBF{\"NuvariDokelService\":{}}",
           R"({"NuvariDokelService":{"Port":"31443"}})",
           R"({"NuvariDokelService":{"Port":1.5}})",
           R"({"NuvariDokelService":{"AutoUpdate":"false"}})",
           R"({"NuvariDokelService":{"AllowedOrigins":"http://x"}})",
           R"({"NuvariDokelService":{"Pkcs11LibPaths":[1]}})",
           R"({"NuvariDokelService":[]})",
           R"([])",
           R"({"NuvariDokelService":{)",
           R"({"NuvariDokelService":{"Port":8080}} garbage)",
           R"({"NuvariDokelService":{}}{})",
           R"({"NuvariDokelService":{}}})",
       }) {
    EXPECT_FALSE(load(content).has_value()) << content;
  }
}

TEST_F(LoadConfigTest, UnreadableFileIsAnError) {
  std::filesystem::create_directory(path_);  // a directory cannot be read as a file
  EXPECT_FALSE(state::loadConfig(path_).has_value());
}

TEST(ConfigPathTest, IsBesideTheExecutable) {
  auto path = state::configPath();
  ASSERT_TRUE(path.has_value());
  const std::filesystem::path p(*path);
  EXPECT_EQ(p.filename(), "appsettings.json");
  EXPECT_TRUE(std::filesystem::exists(
      p.parent_path() / (platform::runningOnWindows() ? "state_tests.exe" : "state_tests")));
  // No configuration next to the test binary: the default port.
  if (!std::filesystem::exists(p)) {
    EXPECT_EQ(state::configuredPort(), 31443);
  }
}

}  // namespace
}  // namespace dokel
