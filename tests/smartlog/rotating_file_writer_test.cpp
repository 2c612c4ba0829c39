#include "smartlog/rotating_file_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "support/files.h"
#include "support/temp_dir.h"

namespace dokel::smartlog {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

class RotatingFileWriterTest : public ::testing::Test {
 protected:
  // A clock the test moves by hand.
  Clock::time_point now_ = sys_days{2025y / March / 5} + 14h + 7min + 9s + 123ms;
  RotatingFileWriter::NowFn clock() {
    return [this] { return now_; };
  }
  testing::ScopedTempDir dir_;
  std::string path_ = dir_.file("helper.log");
};

TEST_F(RotatingFileWriterTest, AppendsToAnExistingFileOpenedAtFirstWrite) {
  std::ofstream(path_, std::ios::binary) << "old\n";
  RotatingFileWriter w(path_, 100, clock());
  ASSERT_TRUE(w.writeChecked("new\n"));
  EXPECT_EQ(testing::fileBytes(path_), "old\nnew\n");
}

TEST_F(RotatingFileWriterTest, RotatesBeforeAWriteWouldExceedTheLimit) {
  RotatingFileWriter w(path_, 10, clock());
  ASSERT_TRUE(w.writeChecked("12345\n"));
  ASSERT_TRUE(w.writeChecked("678\n"));  // exactly 10 bytes: no rotation yet
  EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{"helper.log"});

  ASSERT_TRUE(w.writeChecked("abc\n"));
  EXPECT_EQ(namesIn(dir_.path()),
            (std::set<std::string>{"helper.log", "helper-2025-03-05T14-07-09.123.log"}));
  EXPECT_EQ(testing::fileBytes(dir_.path() / "helper-2025-03-05T14-07-09.123.log"), "12345\n678\n");
  EXPECT_EQ(testing::fileBytes(path_), "abc\n");
}

TEST_F(RotatingFileWriterTest, ExistingFileNearTheLimitIsRotatedAtFirstWrite) {
  std::ofstream(path_) << "123456789";
  RotatingFileWriter w(path_, 10, clock());
  ASSERT_TRUE(w.writeChecked("ab"));
  EXPECT_EQ(testing::fileBytes(dir_.path() / "helper-2025-03-05T14-07-09.123.log"), "123456789");
  EXPECT_EQ(testing::fileBytes(path_), "ab");
}

TEST_F(RotatingFileWriterTest, KeepsThreeBackupsAndNoneOlderThanThirtyDays) {
  // Unrelated files in the directory are never touched.
  std::ofstream(dir_.file("helper-notastamp.log")) << "x";
  std::ofstream(dir_.file("other-2025-01-01T00-00-00.000.log")) << "x";
  // A backup from 31 days ago goes at the next rotation.
  std::ofstream(dir_.file("helper-2025-02-02T14-07-09.123.log")) << "x";

  RotatingFileWriter w(path_, 4, clock());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(w.writeChecked("abcd"));
    now_ += 1s;
  }
  // Five writes of a full file: four rotations at 14:07:10 to 14:07:13; the oldest is pruned.
  EXPECT_EQ(namesIn(dir_.path()),
            (std::set<std::string>{
                "helper.log", "helper-notastamp.log", "other-2025-01-01T00-00-00.000.log",
                "helper-2025-03-05T14-07-11.123.log", "helper-2025-03-05T14-07-12.123.log",
                "helper-2025-03-05T14-07-13.123.log"}));
}

TEST_F(RotatingFileWriterTest, AgePruningKeepsRecentBackups) {
  std::ofstream(dir_.file("helper-2025-02-04T14-07-09.123.log")) << "29 days";
  std::ofstream(dir_.file("helper-2025-02-03T14-07-09.122.log")) << "just over 30 days";
  RotatingFileWriter w(path_, 100, clock());
  ASSERT_TRUE(w.writeChecked("x"));  // pruning also runs when the file is first opened
  auto names = namesIn(dir_.path());
  EXPECT_TRUE(names.contains("helper-2025-02-04T14-07-09.123.log"));
  EXPECT_FALSE(names.contains("helper-2025-02-03T14-07-09.122.log"));
}

TEST_F(RotatingFileWriterTest, RefusesALineLongerThanTheLimitAndGoesOn) {
  RotatingFileWriter w(path_, 8, clock());
  auto refused = w.writeChecked("123456789");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("exceeds maximum file size"), std::string::npos);
  ASSERT_TRUE(w.writeChecked("12345678"));
  EXPECT_EQ(testing::fileBytes(path_), "12345678");
}

TEST_F(RotatingFileWriterTest, AFailedOpenIsRetriedByTheNextWrite) {
  const std::string nested = dir_.file("later/helper.log");
  RotatingFileWriter w(nested, 100, clock());
  EXPECT_FALSE(w.writeChecked("lost\n"));
  std::filesystem::create_directory(dir_.file("later"));
  ASSERT_TRUE(w.writeChecked("kept\n"));
  EXPECT_EQ(testing::fileBytes(nested), "kept\n");
}

TEST_F(RotatingFileWriterTest, ReopensAfterClose) {
  RotatingFileWriter w(path_, 100, clock());
  ASSERT_TRUE(w.writeChecked("a\n"));
  w.close();
  ASSERT_TRUE(w.writeChecked("b\n"));
  EXPECT_EQ(testing::fileBytes(path_), "a\nb\n");
}

}  // namespace
}  // namespace dokel::smartlog
