#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>

#include "http/multipart_reader.h"
#include "http/multipart_test_parts.h"
#include "support/open_descriptors.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dokel::http {
namespace {

namespace fs = std::filesystem;
using namespace test_parts;

std::size_t filesIn(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

// The spool files' kernel-level properties (no name, private mode, where they live, that none is
// left open) are read through /proc, so these checks are Linux's.
std::size_t openDescriptors() {
  return testing::openDescriptorCount().value_or(0);
}

// Where the descriptor's file lives, as the kernel names it.
std::string linkOf(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

TEST(MultipartReaderTest, PartsBeyondTheMemoryBudgetAreSpooledToUnnamedFiles) {
  const testing::ScopedTempDir dir;
  MultipartOptions options;
  options.memoryBudget = 10;
  options.spoolDir = dir.path();
  const std::string big(25, 'B');
  const std::string body = filePart("exact", std::string(10, 'e')) + filePart("big", big) +
                           filePart("small", "s") + "--XyZ--\r\n";
  const std::size_t descriptorsBefore = openDescriptors();
  {
    // The directory stays empty while the parts are spooled, not only afterwards.
    BodyPull pull = pieces(body, 4);
    std::size_t pulls = 0;
    BodyPull watched = [&](char* buf, std::size_t n) {
      ++pulls;
      EXPECT_EQ(filesIn(dir.path()), 0u) << "at pull " << pulls;
      return pull(buf, n);
    };
    auto form = readMultipartForm(kType, watched, options);
    ASSERT_TRUE(form) << form.error().text();
    EXPECT_GE(pulls, body.size() / 4);  // checked all along the body
    // The first part uses the whole budget, so even the one-byte part goes to disk.
    EXPECT_FALSE(form->file("exact")->spooled());
    EXPECT_EQ(form->file("exact")->spoolDescriptor(), -1);
    EXPECT_EQ(form->file("exact")->memoryContents(), std::string(10, 'e'));
    ASSERT_TRUE(form->file("big")->spooled());
    EXPECT_TRUE(form->file("small")->spooled());
    EXPECT_EQ(filesIn(dir.path()), 0u);
    EXPECT_EQ(openDescriptors(), descriptorsBefore + 2);

    const int fd = form->file("big")->spoolDescriptor();
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);  // no name anywhere
    const std::string link = linkOf(fd);
    EXPECT_TRUE(link.starts_with(dir.path().string() + "/")) << link;
    EXPECT_TRUE(link.ends_with(" (deleted)")) << link;

    EXPECT_EQ(*form->file("big")->readAll(), big);
    EXPECT_EQ(form->file("big")->size(), 25u);
    EXPECT_EQ(form->file("big")->memoryContents(), "");
    EXPECT_EQ(*form->file("exact")->readAll(), std::string(10, 'e'));
  }
  EXPECT_EQ(openDescriptors(), descriptorsBefore);

  // A form that fails after spooling closes its files too.
  auto broken = readMultipartForm(kType, pieces(filePart("big", big), 4), options);
  EXPECT_FALSE(broken);
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  EXPECT_EQ(filesIn(dir.path()), 0u);
}

TEST(MultipartReaderTest, SpoolsToTheSystemTemporaryDirectoryByDefault) {
  const testing::ScopedTempDir dir;
  MultipartOptions options;
  options.memoryBudget = 0;
  auto form = [&] {
    const testing::ScopedEnv tmpdir("TMPDIR", dir.path());
    return readMultipartForm(kType, pieces(filePart("a", "data") + "--XyZ--", 3), options);
  }();
  ASSERT_TRUE(form) << form.error().text();
  ASSERT_TRUE(form->file("a")->spooled());
  EXPECT_TRUE(linkOf(form->file("a")->spoolDescriptor()).starts_with(dir.path().string() + "/"));
  EXPECT_EQ(filesIn(dir.path()), 0u);
  EXPECT_EQ(*form->file("a")->readAll(), "data");

  options.spoolDir = dir.path() / "missing";
  auto nowhere = readMultipartForm(kType, pieces(filePart("a", "data") + "--XyZ--", 3), options);
  EXPECT_FALSE(nowhere);
}

}  // namespace
}  // namespace dokel::http
