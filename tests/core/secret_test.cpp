#include "core/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory_resource>
#include <string>
#include <type_traits>
#include <utility>

#include "core/json_pull_reader.h"

namespace dokel {
namespace {

static_assert(!std::is_copy_constructible_v<SecretString>);
static_assert(!std::is_copy_assignable_v<SecretString>);
static_assert(std::is_nothrow_move_constructible_v<SecretString>);
static_assert(std::is_nothrow_move_assignable_v<SecretString>);

bool allZero(const char* p, std::size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == 0; });
}

// Hands out blocks and, when one comes back, notes whether anything was left in it, so that a
// test sees every freed block without reading freed memory.
class WatchingResource : public std::pmr::memory_resource {
 public:
  ~WatchingResource() override { EXPECT_TRUE(live_.empty()) << "a secret's block was leaked"; }
  std::size_t freed = 0;
  std::size_t freedDirty = 0;

  std::size_t liveBlocks() const { return live_.size(); }
  // The whole of the one live block (its room, not only the text in it).
  std::string_view liveBlock() const {
    EXPECT_EQ(live_.size(), 1u);
    if (live_.empty()) return {};
    return {live_.begin()->first, live_.begin()->second};
  }

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    auto* p = static_cast<char*>(std::pmr::new_delete_resource()->allocate(bytes, align));
    std::fill(p, p + bytes, '#');  // garbage, so that a block never wiped shows up
    live_[p] = bytes;
    return p;
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
    auto* block = static_cast<char*>(p);
    EXPECT_EQ(live_.at(block), bytes);
    ++freed;
    // Only the written part must be clean; the rest of a fresh block still holds the garbage.
    if (std::find_if(block, block + bytes, [](char c) { return c != 0 && c != '#'; }) !=
        block + bytes) {
      ++freedDirty;
    }
    live_.erase(block);
    std::pmr::new_delete_resource()->deallocate(p, bytes, align);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  std::map<char*, std::size_t> live_;
};

TEST(SecretStringTest, ClearMoveAndDestructionLeaveNoTextBehind) {
  for (const std::string& pin : {std::string("123456"), std::string(40, '7')}) {
    WatchingResource memory;
    {
      SecretString secret(&memory);
      secret.assign(pin);
      EXPECT_EQ(secret.view(), pin);

      SecretString moved = std::move(secret);
      EXPECT_EQ(moved.view(), pin);
      EXPECT_TRUE(secret.empty());  // NOLINT(bugprone-use-after-move): the block went over whole
      EXPECT_EQ(memory.liveBlocks(), 1u);

      SecretString target(&memory);
      target.assign("eski");
      target = std::move(moved);  // the target's own block is wiped as it goes
      EXPECT_EQ(target.view(), pin);
      EXPECT_EQ(memory.freed, 1u);

      target.clear();
      EXPECT_TRUE(target.empty());
      const std::string_view block = memory.liveBlock();
      EXPECT_TRUE(allZero(block.data(), block.size()));

      target.assign(pin);  // filled again, then left for the destructor
    }
    EXPECT_EQ(memory.freed, 2u) << pin.size();
    EXPECT_EQ(memory.freedDirty, 0u) << pin.size();
  }
}

TEST(SecretStringTest, GrowingPastItsRoomWipesTheOldBlock) {
  WatchingResource memory;
  std::string expected;
  {
    SecretString secret(&memory);
    secret.reserve(8);
    const std::size_t first = secret.capacity();
    while (expected.size() <= 4 * first) {
      secret.append("4");
      expected += "4";
    }
    EXPECT_EQ(secret.view(), expected);
    EXPECT_GE(memory.freed, 2u);  // at least two blocks were outgrown
    EXPECT_EQ(memory.freedDirty, 0u);
  }
  EXPECT_EQ(memory.freedDirty, 0u);
}

// A PIN read from a request body goes straight into the secret, and any text a refused read
// had stored is wiped.
TEST(SecretStringTest, JsonReaderFillsASecretInPlace) {
  WatchingResource memory;
  const std::string longPin(300, '9');
  {
    SecretString pin(&memory);
    std::string body =
        R"({"pin":"12\u00e734","p2":")" + longPin + R"(","p3":")" + longPin + R"(7","p4":5})";
    std::size_t at = 0;
    JsonPullReader reader(
        [&](char* buf, std::size_t n) -> Result<std::size_t> {
          const std::size_t take = std::min<std::size_t>({n, 7, body.size() - at});
          std::copy_n(body.data() + at, take, buf);
          at += take;
          return take;
        },
        16);
    SecretString p2(&memory);
    auto read = reader.readObject([&](std::string_view key) -> Status {
      if (key == "pin") {
        auto n = reader.readString(pin, 8);
        if (!n) return fail(n.error());
        EXPECT_EQ(*n, 6u);
        EXPECT_EQ(pin.view(),
                  "12\xc3\xa7"
                  "34");
        return {};
      }
      if (key == "p2") {
        auto n = reader.readStringOrNull(p2, longPin.size());
        EXPECT_TRUE(n && *n == std::optional<std::size_t>(longPin.size()));
        EXPECT_EQ(p2.view(), longPin);
        return {};
      }
      // One byte over its bound: refused, and what was taken of it is wiped.
      auto n = reader.readStringOrNull(pin, longPin.size());
      EXPECT_FALSE(n);
      EXPECT_TRUE(pin.empty());
      return n ? Status{} : fail(n.error());
    });
    EXPECT_FALSE(read);
  }
  EXPECT_GT(memory.freed, 2u);
  EXPECT_EQ(memory.freedDirty, 0u);
}

}  // namespace
}  // namespace dokel
