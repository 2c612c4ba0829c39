// The built-in icon: every size is a PNG of that size, the ICO lists them all at 32 bits per
// pixel, and the icon file for desktop services holds the same bytes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/utf8_path.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/icon.h"
#include "ui/icon_file.h"

namespace dokel {
namespace {

std::uint32_t bigEndian32(std::span<const unsigned char> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint32_t littleEndian(std::span<const unsigned char> b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

constexpr int kSizes[] = {64, 48, 32, 24, 16};

TEST(Icon, EachSizeIsAPngOfThatSize) {
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (int size : kSizes) {
    auto png = ui::iconPng(size);
    ASSERT_GT(png.size(), 33u) << size;
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin())) << size;
    // The first chunk is IHDR: width and height, then bit depth 8 and colour type 6 (RGBA).
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(bigEndian32(png, 16), static_cast<std::uint32_t>(size));
    EXPECT_EQ(bigEndian32(png, 20), static_cast<std::uint32_t>(size));
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
  }
  EXPECT_TRUE(ui::iconPng(20).empty());
  EXPECT_TRUE(ui::iconPng(0).empty());
}

TEST(Icon, IcoHoldsEverySizeAt32BitsPerPixel) {
  auto ico = ui::iconIco();
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(littleEndian(ico, 0, 2), 0u);  // reserved
  EXPECT_EQ(littleEndian(ico, 2, 2), 1u);  // an icon, not a cursor
  ASSERT_EQ(littleEndian(ico, 4, 2), std::size(kSizes));
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    const std::size_t entry = 6 + 16 * i;
    const auto width = static_cast<int>(ico[entry]);
    EXPECT_EQ(width, kSizes[i]);
    EXPECT_EQ(static_cast<int>(ico[entry + 1]), kSizes[i]);
    EXPECT_EQ(littleEndian(ico, entry + 6, 2), 32u);
    const std::uint32_t length = littleEndian(ico, entry + 8, 4);
    const std::uint32_t offset = littleEndian(ico, entry + 12, 4);
    ASSERT_LE(std::size_t{offset} + length, ico.size());
    // Each image is a 32-bit bitmap of its own size (height doubled for the mask).
    EXPECT_EQ(littleEndian(ico, offset, 4), 40u);
    EXPECT_EQ(littleEndian(ico, offset + 4, 4), static_cast<std::uint32_t>(width));
    EXPECT_EQ(littleEndian(ico, offset + 8, 4), static_cast<std::uint32_t>(2 * width));
    EXPECT_EQ(littleEndian(ico, offset + 14, 2), 32u);
  }
}

TEST(Icon, IconFileUnderTheRuntimeDirectoryHoldsTheImage) {
  const testing::ScopedTempDir temp;
  const std::string runtime = temp.path().string();
  const testing::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", temp.path());

  auto path = ui::iconFile(32);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, runtime + "/nuvaridokel-helper/32/nuvaridokel-helper.png");
  auto expected = ui::iconPng(32);
  auto read = [&] {
    std::ifstream in(*path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(), std::string(expected.begin(), expected.end()));

  // A damaged file is put right at the next call.
  std::ofstream(*path, std::ios::binary) << "not an image";
  ASSERT_TRUE(ui::iconFile(32));
  EXPECT_EQ(read(), std::string(expected.begin(), expected.end()));

  EXPECT_FALSE(ui::iconFile(20));
}

TEST(Icon, IconFileNeverBlocksOnAFifoNorWritesIntoADirectoryOthersCanEnter) {
  const testing::ScopedTempDir temp;
  const std::string runtime = temp.path().string();
  const testing::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", temp.path());
  const std::string dir = runtime + "/nuvaridokel-helper/48";
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(runtime + "/nuvaridokel-helper", std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  // A FIFO where the icon goes: opening it to read would wait for a writer forever.
  ASSERT_EQ(::mkfifo((dir + "/nuvaridokel-helper.png").c_str(), 0600), 0);
  auto path = ui::iconFile(48);
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, dir + "/nuvaridokel-helper.png");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));

  // A directory that others may write into (as another user's, made first in a shared /tmp,
  // would be) is not used.
  std::filesystem::permissions(runtime + "/nuvaridokel-helper", std::filesystem::perms::all);
  auto elsewhere = ui::iconFile(48);
  ASSERT_TRUE(elsewhere) << elsewhere.error().text();
  EXPECT_FALSE(elsewhere->starts_with(runtime)) << *elsewhere;
  std::filesystem::remove_all(utf8ParentDir(utf8ParentDir(*elsewhere)));
}

TEST(Icon, TheFallbackDirectoryOfAnEarlierStartIsReused) {
  const testing::ScopedTempDir runtime, temp, elsewhere;
  const testing::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
  const testing::ScopedEnv tempDir("TMPDIR", temp.path());
  namespace fs = std::filesystem;
  // The shared root is open to others, as another user's would be in a shared /tmp.
  fs::create_directory(runtime.path() / "nuvaridokel-helper");
  fs::permissions(runtime.path() / "nuvaridokel-helper", fs::perms::all);
  // What earlier starts left: a directory others may enter, a link to a private directory of
  // ours, and a private directory of ours, the only one fit for use.
  fs::create_directory(temp.path() / "nuvaridokel-helper-open00");
  fs::permissions(temp.path() / "nuvaridokel-helper-open00", fs::perms::all);
  fs::permissions(elsewhere.path(), fs::perms::owner_all);
  fs::create_directory_symlink(elsewhere.path(), temp.path() / "nuvaridokel-helper-link00");
  const fs::path kept = temp.path() / "nuvaridokel-helper-kept00";
  fs::create_directory(kept);
  fs::permissions(kept, fs::perms::owner_all);
  auto entries = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp.path())) ++n;
    return n;
  };

  for (int start = 0; start < 3; ++start) {
    auto path = ui::iconFile(24);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, utf8FromPath(kept) + "/24/nuvaridokel-helper.png");
  }
  EXPECT_EQ(entries(), 3u);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // Without one, a private directory is made once and then found again.
  fs::remove_all(kept);
  auto first = ui::iconFile(24);
  ASSERT_TRUE(first) << first.error().text();
  auto second = ui::iconFile(24);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(first->starts_with(utf8FromPath(temp.path()))) << *first;
  EXPECT_EQ(entries(), 3u);
}

}  // namespace
}  // namespace dokel
