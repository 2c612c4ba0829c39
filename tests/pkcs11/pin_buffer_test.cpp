#include "pkcs11/pin_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace dokel::pkcs11 {
namespace {

bool storageIsZero(const std::string& text) {
  return std::all_of(text.data(), text.data() + text.capacity(), [](char c) { return c == 0; });
}

TEST(PinBuffer, TakingWipesTheSourceWhateverItsLength) {
  for (std::string pin : {std::string("123456"), std::string(40, '7')}) {
    const std::string expected = pin;
    PinBuffer buffer = PinBuffer::take(pin);
    EXPECT_EQ(buffer.view(), expected);
    EXPECT_TRUE(pin.empty());
    EXPECT_TRUE(storageIsZero(pin));

    PinBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.view(), expected);
    EXPECT_TRUE(buffer.empty());  // NOLINT(bugprone-use-after-move): moving wipes the source
    moved.wipe();
    EXPECT_TRUE(moved.empty());
  }
}

}  // namespace
}  // namespace dokel::pkcs11
