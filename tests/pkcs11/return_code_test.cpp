#include "pkcs11/return_code.h"

#include <gtest/gtest.h>

namespace dokel::pkcs11 {
namespace {

TEST(ReturnCode, TextCarriesUpperCaseHexAndStandardName) {
  struct Case {
    CK_RV rv;
    const char* text;
  };
  const Case cases[] = {
      {0x5, "pkcs11: 0x5: CKR_GENERAL_ERROR"},
      {0xA4, "pkcs11: 0xA4: CKR_PIN_LOCKED"},
      {0x191, "pkcs11: 0x191: CKR_CRYPTOKI_ALREADY_INITIALIZED"},
      {0x1B, "pkcs11: 0x1B: CKR_ACTION_PROHIBITED"},
      {0x1C3, "pkcs11: 0x1C3: CKR_PIN_TOO_WEAK"},
      {0x200, "pkcs11: 0x200: CKR_FUNCTION_REJECTED"},
      {0x80000000UL, "pkcs11: 0x80000000: CKR_VENDOR_DEFINED"},
      // Values the standard does not name keep an empty name.
      {0x4, "pkcs11: 0x4: "},
      {0x80000123UL, "pkcs11: 0x80000123: "},
  };
  for (const Case& c : cases) {
    Error error = returnCodeError(c.rv);
    EXPECT_EQ(error.text(), c.text);
    EXPECT_EQ(returnCodeOf(error), c.rv);
  }
}

TEST(ReturnCode, FoundThroughWrappingErrors) {
  Error wrapped = Error::wrap("sign: ", returnCodeError(CKR_DEVICE_REMOVED));
  EXPECT_EQ(wrapped.text(), "sign: pkcs11: 0x32: CKR_DEVICE_REMOVED");
  EXPECT_EQ(returnCodeOf(wrapped), CKR_DEVICE_REMOVED);
  EXPECT_FALSE(returnCodeOf(Error("plain")).has_value());
}

}  // namespace
}  // namespace dokel::pkcs11
