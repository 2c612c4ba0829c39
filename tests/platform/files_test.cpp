#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/executable_path.h"
#include "support/temp_dir.h"

namespace dokel::platform {
namespace {

namespace fs = std::filesystem;

TEST(ExecutablePathTest, NamesTheRunningTestBinary) {
  auto path = executablePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(fs::path(*path).stem(), "platform_tests");
  EXPECT_TRUE(fs::path(*path).is_absolute());
}

TEST(FilesTest, MakeDirsCreatesParentsAndFailsOnAFile) {
  testing::ScopedTempDir dir;
  ASSERT_TRUE(makeDirs(dir.file("a/b//c/"), 0755));
  EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
  ASSERT_TRUE(makeDirs(dir.file("a/b/c"), 0755));  // already there

  std::ofstream(dir.file("f")) << "x";
  EXPECT_FALSE(makeDirs(dir.file("f/sub"), 0755));
}

TEST(FilesTest, ReadWriteAndNotFound) {
  testing::ScopedTempDir dir;
  const std::string path = dir.file("data");
  ASSERT_TRUE(writeWholeFile(path, std::string("a\0b", 3), 0600));
  EXPECT_EQ(readWholeFile(path).value(), std::string("a\0b", 3));
  ASSERT_TRUE(writeWholeFile(path, "c", 0600));  // truncates
  EXPECT_EQ(readWholeFile(path).value(), "c");

  auto missing = readWholeFile(dir.file("nope"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_EQ(missing.error().text().rfind("open " + dir.file("nope") + ": ", 0), 0u);
  EXPECT_FALSE(isNotFound(readWholeFile(dir.path().string()).error()));  // a directory
}

TEST(FilesTest, CreateNewFileIsExclusive) {
  testing::ScopedTempDir dir;
  EXPECT_TRUE(createNewFile(dir.file("m"), 0666));
  EXPECT_FALSE(createNewFile(dir.file("m"), 0666));
}

TEST(FilesTest, AppendFileAppendsAndReportsItsSize) {
  testing::ScopedTempDir dir;
  const std::string path = dir.file("log");
  ASSERT_TRUE(writeWholeFile(path, "12", 0600));
  auto file = AppendFile::open(path, 0600);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size().value(), 2u);
  ASSERT_TRUE(file->write("345"));
  EXPECT_EQ(file->size().value(), 5u);
  AppendFile moved = std::move(*file);
  EXPECT_FALSE(file->isOpen());
  ASSERT_TRUE(moved.write("6"));
  moved.close();
  EXPECT_FALSE(moved.write("7"));
  EXPECT_EQ(readWholeFile(path).value(), "123456");
}

}  // namespace
}  // namespace dokel::platform
