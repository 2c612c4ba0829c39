/*
 * Checks that wrapping an Error prefixes its text, keeps the causes reachable, and lets find
 * search the chain from the outside in.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace dokel {
namespace {

struct CodePayload {
  std::string code;
};

TEST(ErrorTest, WrapKeepsTextAndFindsPayloadAnywhereInTheChain) {
  Error inner = Error::withPayload("pkcs11: 0xA0: CKR_PIN_INCORRECT", CodePayload{"pin_incorrect"});
  Error outer = Error::wrap("add signer: ", Error::wrap("sign: ", inner));
  EXPECT_EQ(outer.text(), "add signer: sign: pkcs11: 0xA0: CKR_PIN_INCORRECT");
  ASSERT_NE(outer.find<CodePayload>(), nullptr);
  EXPECT_EQ(outer.find<CodePayload>()->code, "pin_incorrect");
  // Two wraps put the original two causes down; its own text has gained no prefix.
  EXPECT_EQ(outer.cause()->cause()->text(), inner.text());
  EXPECT_FALSE(Error("plain").has<CodePayload>());
}

TEST(ErrorTest, NearestPayloadWins) {
  Error e = Error::withPayload("outer", CodePayload{"outer"},
                               Error::withPayload("inner", CodePayload{"inner"}));
  // Both links carry a CodePayload, so the search must stop at the first.
  EXPECT_EQ(e.find<CodePayload>()->code, "outer");
}

}  // namespace
}  // namespace dokel
