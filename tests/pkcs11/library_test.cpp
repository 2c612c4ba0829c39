// Loading, initialising and listing readers, against the fake module.

#include "pkcs11/pkcs11_library.h"

#include <gtest/gtest.h>

#include "core/api_error.h"
#include "fixtures/fake_pkcs11/fake_pkcs11_client.h"
#include "pkcs11_test_support.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace dokel::pkcs11 {
namespace {

using dokel::testing::fakeCounters;
using dokel::testing::fakeModuleControl;
using dokel::testing::FakeModuleCopy;
using dokel::testing::fakeModulePath;
using test::apiErrorOf;

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake().reset();
    fakeModuleControl(FakeModuleCopy::B).reset();
  }
  FakePkcs11Control& fake() { return fakeModuleControl(FakeModuleCopy::A); }
};

TEST_F(LibraryTest, UnloadableFilesFailWithThePath) {
  dokel::testing::ScopedTempDir dir;
  dokel::testing::writeFileBytes(dir.file("not-a-module.so"), "plain text, not a library");
  const std::string cases[] = {
      dir.file("missing.so"), dir.file("not-a-module.so"),
      "libm.so.6",  // a library, but without C_GetFunctionList
  };
  for (const std::string& path : cases) {
    auto lib = newPkcs11Library(path);
    ASSERT_FALSE(lib.has_value()) << path;
    apierror::ApiError record = apiErrorOf(lib.error());
    EXPECT_EQ(record.Code, "library_load_failed");
    EXPECT_EQ(record.Message, "PKCS#11 kütüphanesi yüklenemedi: " + path);
    EXPECT_EQ(lib.error().text(), record.Message);
  }
}

TEST_F(LibraryTest, InitialisationAndItsNullArgumentFallback) {
  struct Case {
    const char* name;
    CK_RV withArgs;
    CK_RV withNullArgs;
    unsigned long expectedNullArgCalls;
  };
  const Case cases[] = {
      {"primary accepted", CKR_OK, CKR_OK, 0},
      {"arguments refused, null pointer accepted", CKR_ARGUMENTS_BAD, CKR_OK, 1},
      {"arguments refused, already initialised", CKR_ARGUMENTS_BAD,
       CKR_CRYPTOKI_ALREADY_INITIALIZED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake().reset();
    fake().setInitializeResults(c.withArgs, c.withNullArgs);
    fake().addSlot(0, "Reader", "Maker");
    fake().insertToken(0, "CARD", "Maker", 0);

    auto lib = newPkcs11Library(fakeModulePath());
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    EXPECT_EQ(lib->path(), fakeModulePath());
    FakePkcs11Counters counters = fakeCounters(fake());
    EXPECT_EQ(counters.initializeWithArgs, 1u);
    EXPECT_EQ(counters.lastInitializeFlags, CKF_OS_LOCKING_OK);
    EXPECT_EQ(counters.initializeNullArgs, c.expectedNullArgCalls);
    // The module is used through the function table fetched at loading.
    auto readers = lib->listReadersWithTokens();
    ASSERT_TRUE(readers.has_value());
    ASSERT_EQ(readers->size(), 1u);
    EXPECT_EQ(readers->front().Label, "CARD");
  }
}

TEST_F(LibraryTest, BothInitialisationsFailing) {
  fake().setInitializeResults(CKR_GENERAL_ERROR, CKR_GENERAL_ERROR);
  auto lib = newPkcs11Library(fakeModulePath());
  ASSERT_FALSE(lib.has_value());
  apierror::ApiError record = apiErrorOf(lib.error());
  EXPECT_EQ(record.Code, "library_load_failed");
  EXPECT_EQ(record.Message,
            "PKCS#11 init başarısız (primary: pkcs11: 0x5: CKR_GENERAL_ERROR, fallback: "
            "C_Initialize(NULL) returned 0x5)");
  EXPECT_EQ(record.PinStatus, "");
  EXPECT_EQ(fakeCounters(fake()).initializeNullArgs, 1u);
}

TEST_F(LibraryTest, FallbackCodeIsLowerCaseHex) {
  fake().setInitializeResults(CKR_ARGUMENTS_BAD, CKR_CRYPTOKI_NOT_INITIALIZED);
  auto lib = newPkcs11Library(fakeModulePath());
  ASSERT_FALSE(lib.has_value());
  EXPECT_EQ(lib.error().text(),
            "PKCS#11 init başarısız (primary: pkcs11: 0x7: CKR_ARGUMENTS_BAD, fallback: "
            "C_Initialize(NULL) returned 0x190)");
}

TEST_F(LibraryTest, ListsOnlyReadableSlotsHoldingATokenInSlotOrder) {
  fake().addSlot(7, "Reader Seven", "Slot Maker");
  fake().insertToken(7, "ABCD", "Token Maker", 0);  // padded to 32 by the module
  fake().addSlot(2, "Empty Reader", "Slot Maker");  // no card
  fake().addSlot(4, "Reader Four", "  Other Maker");
  fake().insertToken(4, "  lead", "Token Maker", 0);
  fake().addSlot(5, "Reader Five", "Slot Maker");
  fake().insertToken(5, "gone", "Token Maker", 0);
  fake().setSlotResult(FAKE_P11_GET_TOKEN_INFO, 5, CKR_TOKEN_NOT_PRESENT);  // pulled meanwhile
  fake().addSlot(6, "Reader Six", "Slot Maker");
  fake().insertToken(6, "noinfo", "Token Maker", 0);
  fake().setSlotResult(FAKE_P11_GET_SLOT_INFO, 6, CKR_SLOT_ID_INVALID);
  fake().addSlot(1, "Reader One", "Slot Maker");
  fake().insertToken(1, "tab\t", "Token Maker", 0);

  auto lib = newPkcs11Library(fakeModulePath());
  ASSERT_TRUE(lib.has_value());
  auto readers = lib->listReadersWithTokens();
  ASSERT_TRUE(readers.has_value());

  struct Expected {
    CK_SLOT_ID slot;
    std::string label;
    std::string manufacturer;
  };
  const std::vector<Expected> expected{
      {7, "ABCD", "Slot Maker"},
      {4, "  lead", "  Other Maker"},  // leading blanks stay; the slot's maker, not the token's
      {1, "tab\t", "Slot Maker"},      // only blanks are trimmed
  };
  ASSERT_EQ(readers->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*readers)[i].SlotID, expected[i].slot);
    EXPECT_EQ((*readers)[i].Label, expected[i].label);
    EXPECT_EQ((*readers)[i].ManufacturerID, expected[i].manufacturer);
    EXPECT_TRUE((*readers)[i].HasToken);
  }
}

TEST_F(LibraryTest, NoCardGivesAnEmptyListWithoutError) {
  fake().addSlot(0, "Reader", "Maker");
  auto lib = newPkcs11Library(fakeModulePath());
  ASSERT_TRUE(lib.has_value());
  auto readers = lib->listReadersWithTokens();
  ASSERT_TRUE(readers.has_value());
  EXPECT_TRUE(readers->empty());
}

TEST_F(LibraryTest, SlotListFailure) {
  auto lib = newPkcs11Library(fakeModulePath());
  ASSERT_TRUE(lib.has_value());
  fake().setResult(FAKE_P11_GET_SLOT_LIST, CKR_DEVICE_ERROR);
  auto readers = lib->listReadersWithTokens();
  ASSERT_FALSE(readers.has_value());
  apierror::ApiError record = apiErrorOf(readers.error());
  EXPECT_EQ(record.Code, "slot_list_failed");
  EXPECT_EQ(readers.error().text(), "Kart okuyucular listelenemedi.");
}

TEST_F(LibraryTest, TwoCopiesOfTheModuleAreTwoVendors) {
  fake().addSlot(0, "Reader A", "Maker A");
  fake().insertToken(0, "CARD A", "Maker A", 0);
  FakePkcs11Control& other = fakeModuleControl(FakeModuleCopy::B);
  other.addSlot(0, "Reader B", "Maker B");

  auto a = newPkcs11Library(fakeModulePath(FakeModuleCopy::A));
  auto b = newPkcs11Library(fakeModulePath(FakeModuleCopy::B));
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->listReadersWithTokens()->size(), 1u);
  EXPECT_TRUE(b->listReadersWithTokens()->empty());
  other.insertToken(0, "CARD B", "Maker B", 0);
  ASSERT_EQ(b->listReadersWithTokens()->size(), 1u);
  EXPECT_EQ(b->listReadersWithTokens()->front().Label, "CARD B");
}

TEST_F(LibraryTest, LoginWithAnEmptyPinPassesANullPointer) {
  fake().addSlot(0, "PIN pad reader", "Maker");
  fake().insertToken(0, "CARD", "Maker", CKF_PROTECTED_AUTHENTICATION_PATH);
  auto lib = newPkcs11Library(fakeModulePath());
  ASSERT_TRUE(lib.has_value());
  auto session = lib->module().openSession(0, CKF_SERIAL_SESSION);
  ASSERT_TRUE(session.has_value());

  EXPECT_TRUE(lib->module().login(*session, CKU_USER, "").has_value());
  EXPECT_EQ(fakeCounters(fake()).lastLoginPinWasNull, 1);
  EXPECT_TRUE(lib->module().logout(*session).has_value());
  EXPECT_TRUE(lib->module().login(*session, CKU_USER, "1234").has_value());
  EXPECT_EQ(fakeCounters(fake()).lastLoginPinWasNull, 0);
  EXPECT_EQ(fakeCounters(fake()).lastLoginPinLength, 4u);
  EXPECT_TRUE(lib->module().closeSession(*session).has_value());
}

TEST_F(LibraryTest, ModuleCallFailuresCarryTheReturnCode) {
  fake().addSlot(0, "Reader", "Maker");
  auto lib = newPkcs11Library(fakeModulePath());
  ASSERT_TRUE(lib.has_value());
  auto session = lib->module().openSession(0, CKF_SERIAL_SESSION);  // no token in the slot
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().text(), "pkcs11: 0xE0: CKR_TOKEN_NOT_PRESENT");
}

}  // namespace
}  // namespace dokel::pkcs11
