#include "cards/card_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/status_handler.h"
#include "api/ui_status_adapter.h"
#include "cards/card_watcher/watcher_test_support.h"
#include "cards/dn_text.h"
#include "certexpiry/cert_warnings.h"
#include "fixtures/fake_pkcs11/fake_pkcs11_client.h"
#include "fixtures/test_pki.h"
#include "http/recording_context.h"
#include "state/statefile.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dokel::cards {
namespace {

using namespace std::chrono_literals;
using testing::fakeModuleControl;
using testing::FakeModuleCopy;
using testing::fakeModulePath;
using Clock = std::chrono::system_clock;

// 2027-03-01T08:15:00Z, the end of validity of the test cards; the watcher's clock starts 412
// days before it.
constexpr std::time_t kNotAfter = 1803888900;
const Clock::time_point kStart = Clock::from_time_t(kNotAfter) - std::chrono::days(412);
constexpr const char* kValidTo = "validTo=2027-03-01T08:15:00Z";

struct Pki {
  testing::Issued root;
  testing::Issued first;
  testing::Issued second;
};
const Pki& pki() {
  static const Pki made = [] {
    Pki p;
    testing::CertSpec certSpec;
    certSpec.keyType = testing::KeyType::EcP256;
    certSpec.commonName = "Test Kök";
    p.root = testing::makeRoot(certSpec);
    certSpec.notBefore = kNotAfter - 2 * 365 * 86400;
    certSpec.notAfter = kNotAfter;
    certSpec.commonName = "Kart Bir";
    p.first = testing::issue(certSpec, p.root);
    certSpec.commonName = "Kart İki";
    p.second = testing::issue(certSpec, p.root);
    return p;
  }();
  return made;
}

// Holds the card lock from another thread, as a signing request would, until release().
class CardLockHolder {
 public:
  explicit CardLockHolder(const ReaderAggregator& agg)
      : thread_([this, &agg] {
          auto lock = agg.lockCards();
          std::unique_lock guard(mu_);
          held_ = true;
          changed_.notify_all();
          changed_.wait(guard, [this] { return released_; });
        }) {
    std::unique_lock guard(mu_);
    changed_.wait(guard, [this] { return held_; });
  }
  ~CardLockHolder() { release(); }
  CardLockHolder(const CardLockHolder&) = delete;
  CardLockHolder& operator=(const CardLockHolder&) = delete;

  void release() {
    {
      std::lock_guard guard(mu_);
      released_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  std::thread thread_;
};

class CardWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    etoken.reset();
    akis.reset();
  }
  void TearDown() override {
    etoken.reset();
    akis.reset();
  }

  // Copy A is the module of "etoken", copy B that of "akis": the aggregator binds etoken first,
  // while events come in key order, akis first.
  std::shared_ptr<ReaderAggregator> makeAggregator() {
    std::vector<pkcs11::Vendor> catalogue = {
        {"eToken", "etoken", {{pkcs11::currentOsKey(), {fakeModulePath(FakeModuleCopy::A)}}}},
        {"AKİS", "akis", {{pkcs11::currentOsKey(), {fakeModulePath(FakeModuleCopy::B)}}}},
    };
    return newReaderAggregator({}, ModuleDetection{.catalogue = catalogue, .discoverModules = [] {
                                                     return std::vector<std::string>{};
                                                   }});
  }

  std::unique_ptr<CardWatcher> makeWatcher(std::shared_ptr<ReaderAggregator> over,
                                           CardWatcher::CertFn onCert = {}) {
    if (!onCert) {
      onCert = [this](const X509* cert) {
        published.lines.push_back("check " + subjectText(cert));
      };
    }
    return std::make_unique<CardWatcher>(std::move(over), published.publish(), std::move(onCert),
                                         [this] { return now; });
  }

  static void addReader(FakePkcs11Control& module, CK_SLOT_ID slot, const char* reader) {
    module.addSlot(slot, reader, "Okuyucu Üretici");
  }
  // A card whose certificate is issued (none: a card without a certificate).
  static void insertCard(FakePkcs11Control& module, CK_SLOT_ID slot, const char* label,
                         const testing::Issued* issued) {
    module.insertToken(slot, label, "Kart Üretici", CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED);
    if (issued != nullptr) testing::addFakeCertificate(module, slot, *issued, "01");
  }

  testing::ScopedTempDir stateDir;
  testing::ScopedEnv localAppData{"LOCALAPPDATA", stateDir.path().c_str()};
  FakePkcs11Control& etoken = fakeModuleControl(FakeModuleCopy::A);
  FakePkcs11Control& akis = fakeModuleControl(FakeModuleCopy::B);
  testing::Published published;
  Clock::time_point now = kStart;
};

TEST_F(CardWatcherTest, StartUpReadsTheCertificatesOfPresentCardsWithoutChangeEvents) {
  addReader(etoken, 5, "Boş Okuyucu");
  addReader(etoken, 2, "Okuyucu A");
  insertCard(etoken, 2, "KART-A", &pki().first);
  addReader(akis, 1, "Okuyucu B");
  insertCard(akis, 1, "KART-B", &pki().second);
  auto watcher = makeWatcher(makeAggregator());

  watcher->tick();
  EXPECT_EQ(published.take(),
            (std::vector<std::string>{
                std::string("certificate_read akis/1 ") + kValidTo + " daysLeft=412",
                "check CN=Kart İki,C=TR",
                std::string("certificate_read etoken/2 ") + kValidTo + " daysLeft=412",
                "check CN=Kart Bir,C=TR",
            }));

  // Steady state: no events, no certificate reads and no token queries.
  const auto tokenQueries = testing::fakeCalls(etoken, FAKE_P11_GET_TOKEN_INFO);
  const auto sessions = testing::fakeCalls(etoken, FAKE_P11_OPEN_SESSION);
  watcher->tick();
  watcher->tick();
  EXPECT_TRUE(published.take().empty());
  EXPECT_EQ(testing::fakeCalls(etoken, FAKE_P11_GET_TOKEN_INFO), tokenQueries);
  EXPECT_EQ(testing::fakeCalls(etoken, FAKE_P11_OPEN_SESSION), sessions);
  // No login: the certificate is read as a public object.
  EXPECT_EQ(testing::fakeCounters(etoken).logins + testing::fakeCounters(akis).logins, 0u);
}

// A card listed by the API before the first poll was seen by the watcher: pulled before that
// poll, it is an event; the cards still present have their certificates read by the first poll.
TEST_F(CardWatcherTest, TheStartingStateMakesACardPulledBeforeTheFirstPollAnEvent) {
  addReader(etoken, 2, "Okuyucu A");
  insertCard(etoken, 2, "KART-A", &pki().first);
  addReader(akis, 1, "Okuyucu B");
  insertCard(akis, 1, "KART-B", &pki().second);
  auto watcher = makeWatcher(makeAggregator());
  ASSERT_TRUE(watcher->takeStartingState());
  EXPECT_TRUE(published.take().empty());

  etoken.removeToken(2);
  watcher->tick();
  EXPECT_EQ(published.take(),
            (std::vector<std::string>{
                "card_removed etoken/2 label=KART-A reader=Okuyucu A",
                std::string("certificate_read akis/1 ") + kValidTo + " daysLeft=412",
                "check CN=Kart İki,C=TR",
            }));
}

// watchCards takes the starting state before it returns, ahead of the server serving.
TEST_F(CardWatcherTest, WatchCardsReportsACardPulledRightAfterItStarts) {
  addReader(etoken, 2, "Okuyucu A");
  insertCard(etoken, 2, "KART-A", nullptr);
  auto agg = makeAggregator();
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> seen;
  auto running = watchCards(agg,
                            [&](const events::HelperEvent& e) {
                              std::lock_guard guard(mu);
                              seen.push_back(testing::describe(e));
                              changed.notify_all();
                            },
                            {});
  etoken.removeToken(2);  // well inside the first poll interval
  std::unique_lock guard(mu);
  // A safety bound only: the event comes with the first poll.
  changed.wait_for(guard, 20s, [&] { return !seen.empty(); });
  EXPECT_EQ(seen,
            (std::vector<std::string>{"card_removed etoken/2 label=KART-A reader=Okuyucu A"}));
  guard.unlock();
  running->stop();
}

TEST_F(CardWatcherTest, ReaderAndCardChangesInOrder) {
  addReader(etoken, 1, "Okuyucu");
  auto watcher = makeWatcher(makeAggregator());
  watcher->tick();
  ASSERT_TRUE(published.take().empty());

  const std::string cert = std::string(" ") + kValidTo;
  const struct {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> events;
  } steps[] = {
      {"card inserted",
       [&] { insertCard(etoken, 1, "KART-1", &pki().first); },
       {"card_inserted etoken/1 label=KART-1 reader=Okuyucu",
        "certificate_read etoken/1" + cert + " daysLeft=412", "check CN=Kart Bir,C=TR"}},
      {"card removed",
       [&] { etoken.removeToken(1); },
       {"card_removed etoken/1 label=KART-1 reader=Okuyucu"}},
      {"reader with a card attached",
       [&] {
         addReader(etoken, 3, "Yeni Okuyucu");
         insertCard(etoken, 3, "KART-3", &pki().second);
       },
       {"reader_connected etoken/3 label=KART-3 reader=Yeni Okuyucu",
        "card_inserted etoken/3 label=KART-3 reader=Yeni Okuyucu",
        "certificate_read etoken/3" + cert + " daysLeft=412", "check CN=Kart İki,C=TR"}},
      {"reader with a card pulled",
       [&] { etoken.removeSlot(3); },
       {"card_removed etoken/3 label=KART-3 reader=Yeni Okuyucu",
        "reader_disconnected etoken/3 label=KART-3 reader=Yeni Okuyucu"}},
      {"empty reader pulled",
       [&] { etoken.removeSlot(1); },
       {"reader_disconnected etoken/1 reader=Okuyucu"}},
  };
  for (const auto& step : steps) {
    step.change();
    watcher->tick();
    EXPECT_EQ(published.take(), step.events) << step.what;
  }
}

TEST_F(CardWatcherTest, EventsOfOneCycleComeInKeyOrderAcrossVendors) {
  addReader(etoken, 2, "E2");  // the module lists slot 2 before slot 1
  addReader(etoken, 1, "E1");
  addReader(akis, 7, "A7");
  auto watcher = makeWatcher(makeAggregator());
  watcher->tick();
  insertCard(etoken, 2, "K2", nullptr);
  insertCard(etoken, 1, "K1", nullptr);
  insertCard(akis, 7, "K7", nullptr);
  watcher->tick();
  EXPECT_EQ(published.take(), (std::vector<std::string>{
                                  "card_inserted akis/7 label=K7 reader=A7",
                                  "card_inserted etoken/1 label=K1 reader=E1",
                                  "card_inserted etoken/2 label=K2 reader=E2",
                              }));
}

TEST_F(CardWatcherTest, AFailingModuleKeepsItsSlots) {
  addReader(etoken, 1, "E1");
  insertCard(etoken, 1, "K1", nullptr);
  addReader(etoken, 2, "E2");
  addReader(akis, 1, "A1");
  auto watcher = makeWatcher(makeAggregator());
  watcher->tick();
  published.take();

  // The slot list fails once: no reader_disconnected, while the other module is still watched.
  etoken.setResult(FAKE_P11_GET_SLOT_LIST, CKR_DEVICE_ERROR);
  insertCard(akis, 1, "KA", nullptr);
  watcher->tick();
  EXPECT_EQ(published.take(),
            (std::vector<std::string>{"card_inserted akis/1 label=KA reader=A1"}));
  etoken.setResult(FAKE_P11_GET_SLOT_LIST, CKR_OK);
  watcher->tick();
  EXPECT_TRUE(published.take().empty());

  // Slot information failing for one slot holds back the whole vendor, the change elsewhere too.
  etoken.setSlotResult(FAKE_P11_GET_SLOT_INFO, 2, CKR_DEVICE_ERROR);
  etoken.removeToken(1);
  watcher->tick();
  EXPECT_TRUE(published.take().empty());
  etoken.setSlotResult(FAKE_P11_GET_SLOT_INFO, 2, CKR_OK);
  watcher->tick();
  EXPECT_EQ(published.take(),
            (std::vector<std::string>{"card_removed etoken/1 label=K1 reader=E1"}));

  // A token whose information cannot be read counts as a card with an empty label.
  etoken.setSlotResult(FAKE_P11_GET_TOKEN_INFO, 2, CKR_DEVICE_ERROR);
  insertCard(etoken, 2, "K2", nullptr);
  watcher->tick();
  EXPECT_EQ(published.take(), (std::vector<std::string>{"card_inserted etoken/2 reader=E2"}));
}

TEST_F(CardWatcherTest, ABusyCardLockSkipsTheCycleAndTheChangesComeCoalescedAfter) {
  addReader(etoken, 1, "E1");
  auto agg = makeAggregator();
  auto watcher = makeWatcher(agg);
  watcher->tick();

  {
    CardLockHolder signing(*agg);
    insertCard(etoken, 1, "K1", &pki().first);
    watcher->tick();
    addReader(etoken, 2, "E2");
    insertCard(etoken, 2, "K2", &pki().second);
    watcher->tick();
    EXPECT_TRUE(published.take().empty());
  }
  watcher->tick();
  const std::string cert = std::string(" ") + kValidTo + " daysLeft=412";
  EXPECT_EQ(published.take(), (std::vector<std::string>{
                                  "card_inserted etoken/1 label=K1 reader=E1",
                                  "reader_connected etoken/2 label=K2 reader=E2",
                                  "card_inserted etoken/2 label=K2 reader=E2",
                                  "certificate_read etoken/1" + cert,
                                  "check CN=Kart Bir,C=TR",
                                  "certificate_read etoken/2" + cert,
                                  "check CN=Kart İki,C=TR",
                              }));
}

TEST_F(CardWatcherTest, CertificateReadsWaitWhileTheLockIsTakenAfterTheScan) {
  addReader(etoken, 1, "E1");
  auto agg = makeAggregator();
  std::optional<CardLockHolder> signing;
  auto watcher = std::make_unique<CardWatcher>(
      agg,
      [&](const events::HelperEvent& e) {
        published.lines.push_back(testing::describe(e));
        // A signing request takes the lock between the scan and the certificate reads.
        if (e.Type == events::kCardInserted) signing.emplace(*agg);
      },
      CardWatcher::CertFn{}, [this] { return now; });
  watcher->tick();
  insertCard(etoken, 1, "K1", &pki().first);
  const auto sessions = testing::fakeCalls(etoken, FAKE_P11_OPEN_SESSION);
  watcher->tick();
  EXPECT_EQ(published.take(),
            (std::vector<std::string>{"card_inserted etoken/1 label=K1 reader=E1"}));
  EXPECT_EQ(testing::fakeCalls(etoken, FAKE_P11_OPEN_SESSION), sessions);
  signing.reset();
  watcher->tick();
  EXPECT_EQ(published.take(), (std::vector<std::string>{std::string("certificate_read etoken/1 ") +
                                                        kValidTo + " daysLeft=412"}));
}

TEST_F(CardWatcherTest, AnUnreadableCertificateIsTriedSixTimesThenAgainAtTheRecheck) {
  addReader(etoken, 1, "E1");
  insertCard(etoken, 1, "K1", nullptr);
  testing::LogCapture logs;
  auto watcher = makeWatcher(makeAggregator());
  auto debugLines = [&logs] {
    int count = 0;
    for (const auto& entry : logs.entries()) {
      if (entry.UserMessage == "Takılan kartın sertifikası okunamadı") {
        EXPECT_EQ(entry.Level, "debug");
        EXPECT_EQ(entry.Category, "pkcs11");
        ++count;
      }
    }
    return count;
  };
  const auto sessions = [this] { return testing::fakeCalls(etoken, FAKE_P11_OPEN_SESSION); };
  const auto before = sessions();
  for (int i = 0; i < 10; ++i) {
    watcher->tick();
    now += 500ms;
  }
  EXPECT_EQ(sessions() - before, 6u);
  EXPECT_EQ(debugLines(), 1);
  EXPECT_TRUE(published.take().empty());

  // Twelve hours after the start every present card is tried again; now it has a certificate.
  testing::addFakeCertificate(etoken, 1, pki().first, "01");
  now = kStart + 12h - 1s;
  watcher->tick();
  EXPECT_TRUE(published.take().empty());
  now = kStart + 12h;
  watcher->tick();
  EXPECT_EQ(published.take(), (std::vector<std::string>{std::string("certificate_read etoken/1 ") +
                                                            kValidTo + " daysLeft=411",
                                                        "check CN=Kart Bir,C=TR"}));
  // And again twelve hours later, while the card stays.
  now += 12h;
  watcher->tick();
  EXPECT_EQ(published.take().size(), 2u);
}

TEST_F(CardWatcherTest, ACardPulledWhileItsReadIsPendingStartsAfreshWhenBack) {
  addReader(etoken, 1, "E1");
  auto watcher = makeWatcher(makeAggregator());
  watcher->tick();
  insertCard(etoken, 1, "K1", nullptr);
  for (int i = 0; i < 5; ++i) watcher->tick();  // five failed reads
  etoken.removeToken(1);
  watcher->tick();
  insertCard(etoken, 1, "K1", nullptr);
  const auto before = testing::fakeCalls(etoken, FAKE_P11_OPEN_SESSION);
  for (int i = 0; i < 8; ++i) watcher->tick();
  EXPECT_EQ(testing::fakeCalls(etoken, FAKE_P11_OPEN_SESSION) - before, 6u);
  EXPECT_EQ(published.take(), (std::vector<std::string>{
                                  "card_inserted etoken/1 label=K1 reader=E1",
                                  "card_removed etoken/1 label=K1 reader=E1",
                                  "card_inserted etoken/1 label=K1 reader=E1",
                              }));
}

// A card whose certificate ends ten days from now (on the system clock, which the tracker uses),
// wired as start-up wires it: one warning, and "/api/status" reports the days left.
TEST_F(CardWatcherTest, ACertificateNearItsEndWarnsOnceAndShowsInTheStatus) {
  testing::CertSpec certSpec;
  certSpec.keyType = testing::KeyType::EcP256;
  certSpec.commonName = "Kart On Gün";
  certSpec.notAfter = std::time(nullptr) + 10 * 86400 + 3600;
  const testing::Issued soon = testing::issue(certSpec, pki().root);
  addReader(etoken, 1, "E1");
  insertCard(etoken, 1, "K1", &soon);

  std::vector<std::string> warnings;
  auto agg = makeAggregator();
  auto alerts = certexpiry::newCertWarnings(
      state::stateFilePath("cert-warnings.json"),
      [&warnings](const std::string& title, const std::string& message, const std::string& link) {
        warnings.push_back(title + " | " + message + " | " + link);
      });
  auto watcher = makeWatcher(agg, [alerts](const X509* cert) { alerts->check(cert); });
  now = Clock::now();
  watcher->tick();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(
      warnings[0].starts_with("E-imza sertifikanızın süresi doluyor | Süresi 10 gün sonra ("))
      << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with(" | https://editor.dokel.example/nuvari-sertifika-bulunamadi"));

  now += 12h;
  watcher->tick();
  watcher->tick();
  EXPECT_EQ(warnings.size(), 1u);

  auto status = api::statusHandler(std::make_shared<api::UiStatusAdapter>(
      agg, 31443, api::UpdateSnapshotFn{}, [alerts] { return alerts->alertDaysLeft(); }));
  testing::RecordingContext ctx("GET", "/api/status");
  status(ctx);
  EXPECT_EQ(ctx.status, 200);
  EXPECT_TRUE(ctx.body.ends_with(",\"certDaysLeft\":10}\n")) << ctx.body;
  // The warning was remembered in the state directory.
  EXPECT_NE(
      testing::fileBytes(stateDir.file("NuvariDokel/cert-warnings.json")).find("\"stage\":14"),
      std::string::npos);
}

TEST(WatchCardsTest, StopEndsTheTaskAtOnce) {
  auto agg = std::make_shared<ReaderAggregator>(pkcs11::vendorCatalogue());
  int published = 0;
  auto running = watchCards(agg, [&published](const events::HelperEvent&) { ++published; }, {});
  const auto started = std::chrono::steady_clock::now();
  running->stop();
  running->stop();  // a second stop does nothing
  EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);
  EXPECT_EQ(published, 0);
}

}  // namespace
}  // namespace dokel::cards
