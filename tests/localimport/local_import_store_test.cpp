#include <gtest/gtest.h>

#include <set>

#include "localimport/local_import_name.h"
#include "localimport/local_import_store.h"
#include "localimport/query_value.h"
#include "support/temp_dir.h"

namespace dokel::localimport {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

struct TestClock {
  TimePoint now = TimePoint{} + 1000h;
  Clock fn() {
    return [this] { return now; };
  }
};

LocalImport file(std::string data) {
  return LocalImport{std::move(data), "a.dokel", "sign", {}};
}

TEST(LocalImportStoreTest, ATokenIs64LowercaseHexDigitsAndWorksOnce) {
  LocalImportStore store;
  auto token = store.put(file("belge"));
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(token->size(), 64u);
  EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;

  auto first = store.take(*token);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data, "belge");
  EXPECT_EQ(first->name, "a.dokel");
  EXPECT_EQ(first->intent, "sign");
  EXPECT_FALSE(store.take(*token));
  EXPECT_FALSE(store.take(""));
}

TEST(LocalImportStoreTest, AFileExpiresFiveMinutesAfterItsUpload) {
  TestClock clock;
  LocalImportStore store(clock.fn());
  auto early = store.put(file("1"));
  auto late = store.put(file("2"));
  ASSERT_TRUE(early && late);

  clock.now += 5min - 1ms;
  EXPECT_TRUE(store.take(*early));
  clock.now += 1ms;  // exactly five minutes: gone, and the fetch removed it
  EXPECT_FALSE(store.take(*late));
  clock.now -= 1min;  // even with the clock turned back, the expired file is no longer there
  EXPECT_FALSE(store.take(*late));
}

TEST(LocalImportStoreTest, ExpiredFilesArePurgedByALaterUpload) {
  TestClock clock;
  LocalImportStore store(clock.fn());
  auto old = store.put(file("old"));
  ASSERT_TRUE(old);
  clock.now += 5min;
  ASSERT_TRUE(store.put(file("new")));
  clock.now -= 1min;  // the old file would be valid again at this time, had the upload kept it
  EXPECT_FALSE(store.take(*old));
}

TEST(LocalImportStoreTest, TheSeventeenthUploadPushesOutTheOldest) {
  TestClock clock;
  LocalImportStore store(clock.fn());
  std::vector<std::string> tokens;
  for (int i = 0; i < 17; ++i) {
    auto token = store.put(file(std::to_string(i)));
    ASSERT_TRUE(token);
    tokens.push_back(*token);
    clock.now += 1s;
  }
  EXPECT_EQ(std::set<std::string>(tokens.begin(), tokens.end()).size(), 17u);
  EXPECT_FALSE(store.take(tokens[0]));
  for (int i = 1; i < 17; ++i) {
    auto taken = store.take(tokens[i]);
    ASSERT_TRUE(taken) << i;
    EXPECT_EQ(taken->data, std::to_string(i));
  }
}

TEST(LocalImportStoreTest, AFailedRandomSourceStoresNothing) {
  int calls = 0;
  LocalImportStore store({}, [&calls](std::size_t n) -> Result<std::string> {
    EXPECT_EQ(n, 32u);
    if (++calls == 1) return fail("getrandom: no entropy");
    return std::string(64, 'a');
  });
  auto failed = store.put(file("x"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("getrandom: no entropy"), std::string::npos);
  ASSERT_TRUE(store.put(file("y")));
  auto taken = store.take(std::string(64, 'a'));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->data, "y");
}

TEST(LocalImportNameTest, KeepsTheLastPathElementCutTo255BytesOnACharacterBoundary) {
  const std::string twoByte = "ç";  // C3 A7
  struct Case {
    std::string value, name;
  } cases[] = {
      {"C:\\Belgeler\\Dilekçe.dokel", "Dilekçe.dokel"},
      {"/home/ayse/belge.dokel", "belge.dokel"},
      {"a/b\\c.dokel", "c.dokel"},
      {"klasör/", ""},
      {"", ""},
      {std::string(255, 'x'), std::string(255, 'x')},
      {std::string(300, 'x') + ".dokel", std::string(255, 'x')},
      // The 255-byte limit falls inside a two-byte letter: the letter goes entirely.
      {std::string(254, 'x') + twoByte + "y", std::string(254, 'x')},
      {std::string(253, 'x') + twoByte + "y", std::string(253, 'x') + twoByte},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localImportName(c.value), c.name) << c.value;
  }
}

TEST(LocalImportNameTest, TheHeaderFormIsAPercentEncodedPathSegment) {
  struct Case {
    std::string name, header;
  } cases[] = {
      {"Dilekçe.dokel", "Dilek%C3%A7e.dokel"},
      {"a b.dokel", "a%20b.dokel"},
      {"-_.~$&+:=@", "-_.~$&+:=@"},
      {"/;,?%\"'()[]#", "%2F%3B%2C%3F%25%22%27%28%29%5B%5D%23"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeFileNameHeader(c.name), c.header) << c.name;
  }
}

TEST(QueryValueTest, TheFirstValueOfAKeyFormDecoded) {
  struct Case {
    std::string query, key, value;
  } cases[] = {
      {"intent=sign&intent=print", "intent", "sign"},
      {"intent=print&intent=sign", "intent", "print"},
      {"name=Dilek%C3%A7e+1.dokel", "name", "Dilekçe 1.dokel"},
      {"name=%zz&name=b", "name", "b"},  // a broken escape skips the pair
      {"name", "name", ""},
      {"other=1", "name", ""},
      {"&&name=a", "name", "a"},
      {"", "intent", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstQueryValue(c.query, c.key), c.value) << c.query;
  }
}

}  // namespace
}  // namespace dokel::localimport

namespace dokel::localimport {
namespace {

TEST(LocalImportStoreBoundsTest, UploadsAtOnceAndHeldBytesAreCapped) {
  TestClock clock;
  LocalImportStore store(clock.fn());
  std::vector<UploadReservation> running;
  for (std::size_t i = 0; i < kMaxConcurrentUploads; ++i) {
    auto upload = store.beginUpload();
    ASSERT_TRUE(upload);
    running.push_back(std::move(*upload));
  }
  EXPECT_FALSE(store.beginUpload()) << "one upload too many was let in";

  // The uploads under way fill the byte cap: a byte more does not fit.
  const std::size_t share = kMaxHeldBytes / kMaxConcurrentUploads;
  for (auto& upload : running) ASSERT_TRUE(upload.grow(share));
  EXPECT_FALSE(running[0].grow(kMaxHeldBytes - share * kMaxConcurrentUploads + 1));
  EXPECT_EQ(store.heldBytes(), share * kMaxConcurrentUploads);

  // Ending an upload gives its place and its bytes back.
  running.pop_back();
  EXPECT_EQ(store.heldBytes(), share * (kMaxConcurrentUploads - 1));
  EXPECT_TRUE(store.beginUpload());
}

// Past the memory bound, stored bodies move to disk, the first to expire first; no file is lost
// before it is fetched. Past the disk bound an upload is refused, unless expired files make room.
TEST(LocalImportStoreBoundsTest, BodiesPastTheMemoryBoundMoveToDiskUpToTheDiskBound) {
  testing::ScopedTempDir dir;
  TestClock clock;
  LocalImportStore store(clock.fn(), {},
                         {.memoryBytes = 100, .diskBytes = 100, .spillDir = dir.path().string()});
  const std::string a(60, 'a'), b = std::string(30, 'b') + std::string(30, '\0');
  auto first = store.put(file(a));
  ASSERT_TRUE(first);
  clock.now += 1s;
  std::optional<std::string> second;
  {
    auto upload = store.beginUpload();
    ASSERT_TRUE(upload && upload->grow(60));  // the first file's body makes room
    EXPECT_EQ(store.spilledBytes(), 60u);
    EXPECT_EQ(store.heldBytes(), 60u);
    auto stored = store.put(file(b));
    ASSERT_TRUE(stored);
    second = *stored;
  }
  EXPECT_EQ(store.heldBytes(), 60u);

  // The second body would go to disk too, past its bound: the upload is refused, nothing dropped.
  auto refused = store.beginUpload();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->grow(60));
  EXPECT_EQ(store.spilledBytes(), 60u);
  EXPECT_EQ(store.heldBytes(), 60u);

  // Once the first file has expired, its place on disk is free again.
  clock.now += kLifetime - 1s;
  EXPECT_TRUE(refused->grow(60));
  EXPECT_EQ(store.spilledBytes(), 60u);
  EXPECT_EQ(store.heldBytes(), 60u);
  EXPECT_FALSE(store.take(*first));
  auto fetched = store.take(*second);  // read back from disk, whole
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->data, b);
  EXPECT_EQ(fetched->name, "a.dokel");
  EXPECT_EQ(store.spilledBytes(), 0u);
}

TEST(LocalImportStoreBoundsTest, AFileOnDiskIsFetchedOnceAndInTime) {
  testing::ScopedTempDir dir;
  TestClock clock;
  LocalImportStore store(clock.fn(), {},
                         {.memoryBytes = 10, .diskBytes = 100, .spillDir = dir.path().string()});
  const auto putThenFillMemory = [&](const std::string& data) {
    auto token = store.put(file(data));
    auto upload = store.beginUpload();
    EXPECT_TRUE(token && upload && upload->grow(10));
    EXPECT_EQ(store.spilledBytes(), data.size());
    return token.value_or("");
  };
  const std::string token = putThenFillMemory("on disk");
  auto once = store.take(token);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->data, "on disk");
  EXPECT_FALSE(store.take(token));

  const std::string late = putThenFillMemory("late");
  clock.now += kLifetime;
  EXPECT_FALSE(store.take(late));
  EXPECT_EQ(store.spilledBytes(), 0u);
}

TEST(LocalImportStoreBoundsTest, ExpiredFilesLeaveMemoryWithoutAnotherRequest) {
  TestClock clock;
  LocalImportStore store(clock.fn());
  ASSERT_TRUE(store.put(file(std::string(1000, 'x'))));
  EXPECT_EQ(store.heldBytes(), 1000u);
  clock.now += kLifetime;
  store.dropExpired();  // what the store's expiry task does when the file's time has come
  EXPECT_EQ(store.heldBytes(), 0u);
}

}  // namespace
}  // namespace dokel::localimport
