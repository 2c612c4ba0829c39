#include "platform/random.h"

#include <gtest/gtest.h>

#include <set>

namespace dokel::platform {
namespace {

TEST(RandomHex, LowerCaseDigitsTwicePerByteAndNeverRepeated) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto token = randomHex(32);
    ASSERT_TRUE(token) << token.error().text();
    ASSERT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    EXPECT_TRUE(seen.insert(*token).second) << "repeated token " << *token;
  }
  auto empty = randomHex(0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace dokel::platform
