#pragma once

// A loaded fake module with one card in slot 3 (PIN "1234"), fresh for every test.

#include <gtest/gtest.h>

#include <optional>

#include "fixtures/fake_pkcs11/fake_pkcs11_client.h"
#include "pkcs11/pkcs11_library.h"

namespace dokel::pkcs11::test {

class FakeCardTest : public ::testing::Test {
 protected:
  static constexpr CK_SLOT_ID kSlot = 3;
  static constexpr const char* kPin = "1234";

  void SetUp() override {
    fake().reset();
    fake().addSlot(kSlot, "Fake Reader", "Reader Maker");
    fake().insertToken(kSlot, "KART", "Card Maker", 0);
    fake().setPin(kSlot, kPin);
    auto loaded = newPkcs11Library(dokel::testing::fakeModulePath());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    lib_.emplace(*loaded);
  }

  FakePkcs11Control& fake() { return dokel::testing::fakeModuleControl(); }
  FakePkcs11Counters counters() { return dokel::testing::fakeCounters(fake()); }
  const Pkcs11Library& lib() const { return *lib_; }

 private:
  std::optional<Pkcs11Library> lib_;
};

}  // namespace dokel::pkcs11::test
