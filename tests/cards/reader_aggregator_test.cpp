#include "cards/reader_aggregator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cards/dn_text.h"
#include "core/api_error.h"
#include "fixtures/fake_pkcs11/fake_pkcs11_client.h"
#include "fixtures/test_pki.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace dokel::cards {
namespace {

using testing::fakeModuleControl;
using testing::FakeModuleCopy;
using testing::fakeModulePath;

// Two issued certificates, made once: RSA keys are slow to generate.
struct Pki {
  testing::Issued root;
  testing::Issued cardA;
  testing::Issued cardB;
};
const Pki& pki() {
  static const Pki made = [] {
    Pki p;
    testing::CertSpec root;
    root.commonName = "Test Kök";
    p.root = testing::makeRoot(root);
    testing::CertSpec a;
    a.commonName = "Kart A, Sahibi";
    a.subjectSerialNumber = "11111111111";
    a.serial = 4242;
    a.notBefore = 1704067200;  // 2024-01-01T00:00:00Z
    a.notAfter = 1767225599;   // 2025-12-31T23:59:59Z
    p.cardA = testing::issue(a, p.root);
    testing::CertSpec b;
    b.commonName = "Kart B";
    p.cardB = testing::issue(b, p.root);
    return p;
  }();
  return made;
}

// Only the test's own module copies: no catalogue candidate and no p11-kit module of this
// machine takes part.
ModuleDetection onlyConfigured() {
  return ModuleDetection{.catalogue = pkcs11::vendorCatalogue(),
                         .discoverModules = [] { return std::vector<std::string>{}; }};
}

class ReaderAggregatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.reset();
    b.reset();
  }
  void TearDown() override {
    a.setSignBlocking(0);
    a.reset();
    b.reset();
  }

  // A reader with a card in slot of the copy, holding issued under the object ID "01".
  static void insertCard(FakePkcs11Control& module, CK_SLOT_ID slot, const char* label,
                         const testing::Issued& issued) {
    module.addSlot(slot, "Okuyucu", "Okuyucu Üretici");
    module.insertToken(slot, label, "Kart Üretici", CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED);
    testing::addIssuedToFakeCard(module, slot, issued, "01");
  }

  std::shared_ptr<ReaderAggregator> aggregatorOverAandB() {
    return newReaderAggregator(
        {fakeModulePath(FakeModuleCopy::A), fakeModulePath(FakeModuleCopy::B)}, onlyConfigured());
  }

  FakePkcs11Control& a = fakeModuleControl(FakeModuleCopy::A);
  FakePkcs11Control& b = fakeModuleControl(FakeModuleCopy::B);
};

std::string fileName(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

TEST_F(ReaderAggregatorTest, ConstructionLogsEveryStepInOrder) {
  testing::ScopedTempDir dir;
  const std::string notAModule = dir.file("bozuk.so");
  testing::writeFileBytes(notAModule, "not a shared object");
  insertCard(a, 0, "KART-A", pki().cardA);
  b.setResult(FAKE_P11_GET_SLOT_LIST, CKR_DEVICE_ERROR);

  const std::string pathA = fakeModulePath(FakeModuleCopy::A);
  const std::string pathB = fakeModulePath(FakeModuleCopy::B);
  const std::string nameA = "Özel: " + fileName(pathA);
  const std::string nameB = "Özel: " + fileName(pathB);

  testing::LogCapture logs;
  auto agg =
      newReaderAggregator({pathA, "", dir.file("yok.so"), notAModule, pathB}, onlyConfigured());

  struct Expected {
    const char* level;
    std::string message;
    std::string technical;
  };
  const std::vector<Expected> expected = {
      {"info", "6 vendor taranıyor, 3 sürücü diskte bulundu", ""},
      {"debug", nameA + " sürücüsü algılandı", "path=" + pathA},
      {"debug", "Özel: bozuk.so sürücüsü algılandı", "path=" + notAModule},
      {"debug", nameB + " sürücüsü algılandı", "path=" + pathB},
      {"info", nameA + " sürücüsü yüklendi", "path=" + pathA},
      {"info", nameA + ": 1 kart algılandı", ""},
      {"warning", "Özel: bozuk.so sürücüsü yüklenemedi",
       "path=" + notAModule + " err=PKCS#11 kütüphanesi yüklenemedi: " + notAModule},
      {"info", nameB + " sürücüsü yüklendi", "path=" + pathB},
      {"warning", nameB + " okuyucu sorgulanamadı", "Kart okuyucular listelenemedi."},
      {"info", "Toplam aktif sürücü: 2", ""},
  };
  auto entries = logs.entries();
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].Level, expected[i].level) << i;
    EXPECT_EQ(entries[i].Category, "pkcs11") << i;
    EXPECT_EQ(entries[i].UserMessage, expected[i].message) << i;
    EXPECT_EQ(entries[i].Technical, expected[i].technical) << i;
  }

  // Custom IDs keep the position in the configured list; the failed module is absent.
  ASSERT_EQ(agg->libs().size(), 2u);
  EXPECT_EQ(agg->libs()[0].vendor.ID, "custom-0");
  EXPECT_EQ(agg->libs()[1].vendor.ID, "custom-4");
  EXPECT_EQ(agg->loadedVendorIDs(), std::vector<std::string>{"custom"});
}

TEST_F(ReaderAggregatorTest, VendorListShowsEveryCatalogueVendorThenLoadedCustomModules) {
  testing::ScopedTempDir dir;
  const std::string broken = dir.file("libaetpkss1.so");
  testing::writeFileBytes(broken, "not a shared object");
  // A catalogue whose AKİS candidate is copy A and whose SafeSign candidate does not load.
  auto catalogue = pkcs11::vendorCatalogue();
  ASSERT_EQ(catalogue.size(), 6u);
  catalogue[0].LibraryPaths[pkcs11::currentOsKey()] = {dir.file("yok.so"),
                                                       fakeModulePath(FakeModuleCopy::A)};
  catalogue[1].LibraryPaths[pkcs11::currentOsKey()] = {broken};

  auto agg = newReaderAggregator({fakeModulePath(FakeModuleCopy::B)},
                                 ModuleDetection{.catalogue = catalogue, .discoverModules = [] {
                                                   return std::vector<std::string>{};
                                                 }});

  auto list = agg->vendorList();
  ASSERT_EQ(list.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(list[i].ID, catalogue[i].ID);
    EXPECT_EQ(list[i].Name, catalogue[i].Name);
    EXPECT_EQ(list[i].Loaded, i == 0) << list[i].ID;
    EXPECT_EQ(list[i].Path, i == 0 ? fakeModulePath(FakeModuleCopy::A) : "") << list[i].ID;
  }
  EXPECT_EQ(list[0].Name, "AKİS");
  EXPECT_EQ(list[6].ID, "custom-0");
  EXPECT_EQ(list[6].Path, fakeModulePath(FakeModuleCopy::B));
  EXPECT_TRUE(list[6].Loaded);
  EXPECT_EQ(agg->loadedVendorIDs(), (std::vector<std::string>{"akis", "custom"}));
}

TEST_F(ReaderAggregatorTest, WithoutModulesNothingIsListedAndNoSlotIsFound) {
  auto agg = newReaderAggregator({}, onlyConfigured());
  auto readers = agg->listAllReaders();
  ASSERT_TRUE(readers.has_value());
  EXPECT_TRUE(readers->empty());

  auto vendors = agg->vendorList();
  ASSERT_EQ(vendors.size(), 6u);
  for (const auto& v : vendors) {
    EXPECT_FALSE(v.Loaded);
    EXPECT_TRUE(v.Path.empty());
  }
  auto cert = agg->readCertificate(0, "");
  ASSERT_FALSE(cert.has_value());
  const auto* err = cert.error().find<apierror::ApiError>();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code, "no_token");
  EXPECT_EQ(err->Message, "Bu slot için kart okuyucu bulunamadı.");
  EXPECT_TRUE(agg->loadedVendorIDs().empty());
}

TEST_F(ReaderAggregatorTest, TwoCardsInSlotZeroAreListedButTheFirstModuleOwnsTheSlot) {
  insertCard(a, 0, "KART-A", pki().cardA);
  a.addSlot(3, "Boş okuyucu", "Okuyucu Üretici");  // no card: never listed
  insertCard(b, 0, "KART-B", pki().cardB);
  insertCard(b, 7, "KART-B7", pki().cardB);
  auto agg = aggregatorOverAandB();

  auto readers = agg->listAllReaders();
  ASSERT_TRUE(readers.has_value());
  ASSERT_EQ(readers->size(), 3u);
  const auto& first = (*readers)[0];
  EXPECT_EQ(first.SlotID, 0u);
  EXPECT_EQ(first.Label, "KART-A");
  EXPECT_EQ(first.ManufacturerID, "Okuyucu Üretici");
  EXPECT_TRUE(first.HasToken);
  EXPECT_EQ(first.VendorID, "custom-0");
  EXPECT_EQ(first.VendorName, "Özel: " + fileName(fakeModulePath(FakeModuleCopy::A)));
  EXPECT_EQ((*readers)[1].SlotID, 0u);
  EXPECT_EQ((*readers)[1].VendorID, "custom-1");
  EXPECT_EQ((*readers)[2].SlotID, 7u);
  EXPECT_EQ((*readers)[2].Label, "KART-B7");

  auto cert = agg->readCertificate(0, "");
  ASSERT_TRUE(cert.has_value()) << cert.error().text();
  EXPECT_EQ(cert->Subject, subjectText(pki().cardA.cert.get()));

  {
    auto lock = agg->lockCards();
    const auto* lib = agg->findLibraryForSlotLocked(0);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->path(), fakeModulePath(FakeModuleCopy::A));
    auto session = agg->openSlotSessionLocked(0, "1234");
    ASSERT_TRUE(session.has_value()) << session.error().text();
    EXPECT_EQ(subjectText(session->certificate.get()), subjectText(pki().cardA.cert.get()));
    ASSERT_TRUE(session->signer.has_value());
    EXPECT_EQ(session->session.lib()->path(), fakeModulePath(FakeModuleCopy::A));
  }
  // A slot only the second module lists is routed there.
  auto fromB = agg->readCertificate(7, "");
  ASSERT_TRUE(fromB.has_value());
  EXPECT_EQ(fromB->Subject, subjectText(pki().cardB.cert.get()));
}

TEST_F(ReaderAggregatorTest, SlotRoutingSkipsAModuleWhoseListingFails) {
  insertCard(a, 0, "KART-A", pki().cardA);
  insertCard(b, 0, "KART-B", pki().cardB);
  auto agg = aggregatorOverAandB();
  a.setResult(FAKE_P11_GET_SLOT_LIST, CKR_DEVICE_ERROR);

  testing::LogCapture logs;
  auto readers = agg->listAllReaders();
  ASSERT_TRUE(readers.has_value());
  ASSERT_EQ(readers->size(), 1u);
  EXPECT_EQ((*readers)[0].VendorID, "custom-1");
  EXPECT_TRUE(logs.entries().empty()) << "listing leaves a failing module out silently";

  auto cert = agg->readCertificate(0, "");
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(cert->Subject, subjectText(pki().cardB.cert.get()));
  auto entries = logs.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Level, "warning");
  EXPECT_EQ(entries[0].Category, "pkcs11");
  EXPECT_EQ(entries[0].UserMessage, "kart okuyucular listelenemedi");
  EXPECT_EQ(entries[0].Technical, "Kart okuyucular listelenemedi.");
}

TEST_F(ReaderAggregatorTest, ReadCertificateGivesTheCertificateTextsAndClosesTheSession) {
  insertCard(a, 5, "KART-A", pki().cardA);
  auto agg = newReaderAggregator({fakeModulePath(FakeModuleCopy::A)}, onlyConfigured());

  auto withoutPin = agg->readCertificate(5, "");
  ASSERT_TRUE(withoutPin.has_value()) << withoutPin.error().text();
  EXPECT_EQ(withoutPin->SlotID, 5u);
  EXPECT_EQ(withoutPin->Subject, "SERIALNUMBER=11111111111,CN=Kart A\\, Sahibi,C=TR");
  EXPECT_EQ(withoutPin->Issuer, "CN=Test Kök,C=TR");
  EXPECT_EQ(withoutPin->SerialNumber, "4242");
  EXPECT_EQ(withoutPin->ValidFrom, "2024-01-01T00:00:00Z");
  EXPECT_EQ(withoutPin->ValidTo, "2025-12-31T23:59:59Z");
  auto counters = testing::fakeCounters(a);
  EXPECT_EQ(counters.calls[FAKE_P11_LOGIN], 0u) << "an empty PIN performs no login";
  EXPECT_EQ(counters.openSessions, 0u);

  auto withPin = agg->readCertificate(5, "1234");
  ASSERT_TRUE(withPin.has_value()) << withPin.error().text();
  EXPECT_EQ(withPin->Subject, withoutPin->Subject);
  counters = testing::fakeCounters(a);
  EXPECT_EQ(counters.logins, 1u);
  EXPECT_EQ(counters.logouts, 1u);
  EXPECT_EQ(counters.openSessions, 0u);
}

TEST_F(ReaderAggregatorTest, ReadCertificateReturnsTheCardLayersErrors) {
  insertCard(a, 0, "KART-A", pki().cardA);
  a.addSlot(1, "Okuyucu", "Okuyucu Üretici");
  a.insertToken(1, "BOŞ KART", "Kart Üretici", CKF_TOKEN_INITIALIZED);  // no objects
  auto agg = newReaderAggregator({fakeModulePath(FakeModuleCopy::A)}, onlyConfigured());

  auto codeOf = [](const Result<CertificateInfo>& r) {
    const auto* err = r ? nullptr : r.error().find<apierror::ApiError>();
    return err ? err->Code + "|" + err->PinStatus : std::string("no ApiError");
  };
  a.setTokenFlags(0, CKF_TOKEN_INITIALIZED | CKF_USER_PIN_FINAL_TRY);
  EXPECT_EQ(codeOf(agg->readCertificate(0, "9999")), "pin_incorrect|final_try");
  EXPECT_EQ(codeOf(agg->readCertificate(1, "")), "no_certificate|");
  EXPECT_EQ(codeOf(agg->readCertificate(2, "")), "no_token|");
  a.removeToken(0);  // the card was taken out a moment ago
  EXPECT_EQ(codeOf(agg->readCertificate(0, "")), "no_token|");
  EXPECT_EQ(testing::fakeCounters(a).openSessions, 0u);
}

TEST_F(ReaderAggregatorTest, OpenSlotSessionClosesTheSessionWhenTheCardHasNoKey) {
  a.addSlot(0, "Okuyucu", "Okuyucu Üretici");
  a.insertToken(0, "KART", "Kart Üretici", CKF_TOKEN_INITIALIZED);
  testing::addFakeCertificate(a, 0, pki().cardA, "01");
  auto agg = newReaderAggregator({fakeModulePath(FakeModuleCopy::A)}, onlyConfigured());

  auto lock = agg->lockCards();
  auto noKey = agg->openSlotSessionLocked(0, "1234");
  ASSERT_FALSE(noKey.has_value());
  const auto* err = noKey.error().find<apierror::ApiError>();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Code, "no_private_key");
  auto counters = testing::fakeCounters(a);
  EXPECT_EQ(counters.openSessions, 0u);
  EXPECT_EQ(counters.logouts, counters.logins);

  auto noCard = agg->openSlotSessionLocked(9, "1234");
  ASSERT_FALSE(noCard.has_value());
  EXPECT_EQ(noCard.error().find<apierror::ApiError>()->Code, "no_token");
}

TEST_F(ReaderAggregatorTest, ReaderListingWaitsForACardOperationHoldingTheLock) {
  insertCard(a, 0, "KART-A", pki().cardA);
  auto agg = newReaderAggregator({fakeModulePath(FakeModuleCopy::A)}, onlyConfigured());
  a.setSignBlocking(1);

  std::mutex orderMu;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> g(orderMu);
    order.emplace_back(what);
  };

  // A card operation in the shape of signing: lock, session, a slow C_Sign, close, unlock.
  std::thread cardOperation([&] {
    auto lock = agg->lockCards();
    auto session = agg->openSlotSessionLocked(0, "1234");
    ASSERT_TRUE(session.has_value()) << session.error().text();
    auto signature = session->signer->sign(std::string(32, '\x01'), HashAlgorithm::Sha256);
    EXPECT_TRUE(signature.has_value());
    note("signed");
  });
  a.waitForBlockedSign();
  EXPECT_FALSE(agg->tryLockCards().owns_lock()) << "the card watcher would skip this cycle";

  std::atomic<bool> listingStarted = false;
  std::thread listing([&] {
    listingStarted = true;
    auto readers = agg->listAllReaders();
    EXPECT_TRUE(readers.has_value() && readers->size() == 1u);
    note("listed");
  });
  while (!listingStarted) std::this_thread::yield();
  a.releaseSign();
  cardOperation.join();
  listing.join();
  EXPECT_EQ(order, (std::vector<std::string>{"signed", "listed"}));
}

}  // namespace
}  // namespace dokel::cards
