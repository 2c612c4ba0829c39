#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/utf8_path.h"
#include "platform/system_family.h"
#include "smartlog/smartlog.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dokel::smartlog {
namespace {

bool ringHolds(const RingBuffer& ring, std::string_view message) {
  for (const auto& e : ring.recent()) {
    if (e.UserMessage == message) return true;
  }
  return false;
}

class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override { resetProcessLogger(); }
  testing::ScopedTempDir dir_;
};

TEST_F(LoggerTest, PlaceholderKeepsNothingVisible) {
  resetProcessLogger();
  const auto before = sharedRing().recent().size();
  info(kStartup, "yer tutucu kaydı", "x=1");
  EXPECT_EQ(sharedRing().recent().size(), before);
  EXPECT_FALSE(ringHolds(sharedRing(), "yer tutucu kaydı"));
}

TEST_F(LoggerTest, RealLoggerFeedsRingAndFileUntilReplaced) {
  const std::string path = dir_.file("a/b/Logs/helper.log");
  auto logger = newLogger(path, &sharedRing());
  ASSERT_TRUE(logger.has_value()) << logger.error().text();
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("a/b/Logs")));
  EXPECT_FALSE(std::filesystem::exists(path)) << "the file is opened at the first write";

  setProcessLogger(*logger);
  const auto before = Clock::now();
  warning(kGeneral, "Durum dosyası okunamadı", "path=/p err=e");

  auto recent = sharedRing().recent();
  ASSERT_FALSE(recent.empty());
  const Entry& last = recent.back();
  EXPECT_EQ(last.UserMessage, "Durum dosyası okunamadı");
  ASSERT_TRUE(last.Time.has_value());
  EXPECT_GE(*last.Time, before);
  EXPECT_EQ(testing::fileBytes(path), last.formatForFile() + "\n");

  resetProcessLogger();
  info(kGeneral, "sonra");
  EXPECT_FALSE(ringHolds(sharedRing(), "sonra"));
  (*logger)->close();
  EXPECT_EQ(testing::fileBytes(path), last.formatForFile() + "\n");
}

TEST_F(LoggerTest, ConcurrentRecordsLandAsWholeLines) {
  const std::string path = dir_.file("helper.log");
  RingBuffer ring(200);
  auto logger = newLogger(path, &ring);
  ASSERT_TRUE(logger.has_value());
  setProcessLogger(*logger);

  const std::string technical(3000, 'x');  // long lines make torn writes visible
  auto worker = [&](const char* who) {
    for (int i = 0; i < 100; ++i) info(kHttp, who, technical);
  };
  std::thread a(worker, "A"), b(worker, "B");
  a.join();
  b.join();
  (*logger)->close();

  std::istringstream lines(testing::fileBytes(path));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_TRUE(line.ends_with("(technical: " + technical + ")")) << line.substr(0, 80);
  }
  EXPECT_EQ(count, 200);
  EXPECT_EQ(ring.recent().size(), 200u);
}

TEST_F(LoggerTest, NewFailsWhenTheDirectoryCannotBeMade) {
  std::ofstream(dir_.file("blocker")) << "a file, not a directory";
  auto logger = newLogger(dir_.file("blocker/Logs/helper.log"), &sharedRing());
  ASSERT_FALSE(logger.has_value());
  EXPECT_NE(logger.error().text().find("blocker"), std::string::npos);
}

TEST_F(LoggerTest, ALogPathThatIsADirectoryIsToldOnStandardErrorAndInTheRing) {
  const std::string path = dir_.file("Logs/helper.log");
  std::filesystem::create_directories(pathFromUtf8(path));
  RingBuffer ring(10);
  ::testing::internal::CaptureStderr();
  auto logger = newLogger(path, &ring);
  const std::string said = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(logger.has_value());
  EXPECT_NE(said.find(path), std::string::npos) << said;
  EXPECT_TRUE(ringHolds(ring, "Günlük dosyası yazılamıyor"));
}

TEST(DefaultLogPathTest, FollowsTheStateDirectory) {
  struct Case {
    const char* localAppData;
    const char* userProfile;
    const char* xdgStateHome;
    const char* home;
    const char* want;
  };
  const std::vector<Case> windowsCases = {
      {"C:\\l", "C:\\u", "/x", "/h", "C:\\l\\NuvariDokel\\Logs\\helper.log"},
      {"", "C:\\u", "/x", "/h", "C:\\u\\AppData\\Local\\NuvariDokel\\Logs\\helper.log"},
      {nullptr, nullptr, "/x", "/h", "AppData\\Local\\NuvariDokel\\Logs\\helper.log"},
  };
  const std::vector<Case> linuxCases = {
      {"/l", "/u", "/x", "/h", "/l/NuvariDokel/Logs/helper.log"},
      {"", "/u", "/x", "/h", "/u/AppData/Local/NuvariDokel/Logs/helper.log"},
      {nullptr, nullptr, "/x", "/h", "/x/NuvariDokel/Logs/helper.log"},
      {"", "", "", "/h", "/h/.local/state/NuvariDokel/Logs/helper.log"},
  };
  const std::vector<Case>& cases = platform::runningOnWindows() ? windowsCases : linuxCases;
  for (const auto& c : cases) {
    testing::ScopedEnv a("LOCALAPPDATA", c.localAppData), b("USERPROFILE", c.userProfile),
        x("XDG_STATE_HOME", c.xdgStateHome), h("HOME", c.home);
    EXPECT_EQ(defaultLogPath(), c.want);
  }
}

}  // namespace
}  // namespace dokel::smartlog
