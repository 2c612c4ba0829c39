#include "certexpiry/cert_warnings.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "certexpiry/cert_days_left.h"
#include "certexpiry/cert_key.h"
#include "certexpiry/notify_cert_warning.h"
#include "core/hex.h"
#include "fixtures/test_pki.h"
#include "state/statefile.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dokel::certexpiry {
namespace {

using namespace std::chrono_literals;
using std::chrono::days;

// 2027-03-01T08:15:00Z: 01.03.2027 11:15 in the tests' zone (UTC+3, no daylight saving).
constexpr std::time_t kNotAfter = 1803888900;
constexpr const char* kZone = "TRT-3";

constexpr const char* kSoonTitle = "E-imza sertifikanızın süresi doluyor";
constexpr const char* kExpiredTitle = "E-imza sertifikanızın süresi doldu";
const std::string kRenew = "Yenilemek için sertifika sağlayıcınıza başvurun.";

const testing::Issued& testRoot() {
  static const testing::Issued root = [] {
    testing::CertSpec certSpec;
    certSpec.commonName = "Test Kök";
    certSpec.keyType = testing::KeyType::EcP256;
    return testing::makeRoot(certSpec);
  }();
  return root;
}

testing::Issued cardCertificate(long serial, std::time_t notAfter = kNotAfter) {
  testing::CertSpec certSpec;
  certSpec.commonName = "Kart Sahibi";
  certSpec.keyType = testing::KeyType::EcP256;
  certSpec.serial = serial;
  certSpec.notBefore = notAfter - 3 * 365 * 86400;
  certSpec.notAfter = notAfter;
  return testing::issue(certSpec, testRoot());
}

Clock::time_point expiry(std::time_t notAfter = kNotAfter) {
  return Clock::from_time_t(notAfter);
}

TEST(CertDaysLeftTest, WholeDaysRoundedDown) {
  const Clock::time_point end = expiry();
  const struct {
    Clock::duration untilExpiry;
    int days;
  } cases[] = {
      {48h, 2},  {48h - 1s, 1}, {23h, 0},        {0s, 0},          {-1s, -1},
      {-1h, -1}, {-24h, -1},    {-24h - 1s, -2}, {days(412), 412}, {-days(3) - 1h, -4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(certDaysLeft(end, end - c.untilExpiry), c.days)
        << std::chrono::duration_cast<std::chrono::seconds>(c.untilExpiry).count() << " s";
  }
  EXPECT_EQ(certificateNotAfter(cardCertificate(7).cert.get()), end);
}

TEST(WarningStageTest, SmallestThresholdAtLeastTheDaysLeft) {
  const struct {
    int daysLeft;
    int stage;
    bool inWindow;
  } cases[] = {
      {400, 0, false}, {61, 0, false}, {60, 60, true},   {31, 60, true}, {30, 30, true},
      {15, 30, true},  {14, 14, true}, {8, 14, true},    {7, 7, true},   {1, 7, true},
      {0, 7, true},    {-1, -1, true}, {-500, -1, true},
  };
  for (const auto& c : cases) {
    const WarningStage got = stageFor(c.daysLeft);
    EXPECT_EQ(got.stage, c.stage) << c.daysLeft;
    EXPECT_EQ(got.inWindow, c.inWindow) << c.daysLeft;
  }
}

TEST(CertKeyTest, IssuerDerAndMinimalSerialBytes) {
  // 255 is encoded with a leading zero byte (02 02 00 FF); the key uses FF alone.
  const testing::Issued cert = cardCertificate(255);
  unsigned char* issuerDer = nullptr;
  const int issuerLength = i2d_X509_NAME(X509_get_subject_name(testRoot().cert.get()), &issuerDer);
  ASSERT_GT(issuerLength, 0);
  std::string input(reinterpret_cast<const char*>(issuerDer),
                    static_cast<std::size_t>(issuerLength));
  OPENSSL_free(issuerDer);
  input += '\xff';
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest, &digestLength, EVP_sha256(), nullptr),
            1);
  const std::string expected = hexEncode(std::string(reinterpret_cast<char*>(digest), 16));

  EXPECT_EQ(certKey(cert.cert.get()), expected);
  EXPECT_EQ(expected.size(), 32u);
  // Same issuer and serial, other validity: same key; a renewed certificate: a new key.
  EXPECT_EQ(certKey(cardCertificate(255, kNotAfter + 86400).cert.get()), expected);
  EXPECT_NE(certKey(cardCertificate(256).cert.get()), expected);
}

struct Shown {
  std::string title;
  std::string message;
  std::string link;
};

class CertWarningsTest : public ::testing::Test {
 protected:
  std::shared_ptr<CertWarnings> open() {
    return newCertWarnings(
        path,
        [this](const std::string& title, const std::string& message, const std::string& link) {
          shown.push_back({title, message, link});
        },
        [this] { return now; });
  }

  // The record the file holds for cert (stage 0 and no day when there is none).
  CertWarningRecord saved(const testing::Issued& cert) const {
    CertWarningFile file;
    (void)state::readJSONFile(path, file);
    auto it = file.records.find(certKey(cert.cert.get()));
    return it == file.records.end() ? CertWarningRecord{} : it->second;
  }

  testing::ScopedEnv zone{"TZ", kZone};
  testing::ScopedTempDir dir;
  std::string path = dir.file("cert-warnings.json");
  Clock::time_point now;
  std::vector<Shown> shown;
};

// One certificate followed from 45 days before its end of validity to after it.
TEST_F(CertWarningsTest, StagesWarnOncePerStageAndDay) {
  const testing::Issued cert = cardCertificate(4242);
  auto tracker = open();
  const struct {
    Clock::duration untilExpiry;
    const char* localDay;  // of the check, for the record of a warning
    const char* title;     // nullptr: no warning
    std::string message;
    int stage;
  } steps[] = {
      {days(45) + 2h, "2027-01-15", kSoonTitle,
       "Süresi 45 gün sonra (01.03.2027) doluyor. " + kRenew, 60},
      {days(44) + 14h, "", nullptr, "", 60},  // 12 hours later
      {days(31) + 1h, "", nullptr, "", 60},
      {days(30) + 1h, "2027-01-30", kSoonTitle,
       "Süresi 30 gün sonra (01.03.2027) doluyor. " + kRenew, 30},
      // Stage 14 at 09:15, then stage 7 at 12:15 of the same day: that one waits a day.
      {days(8) + 2h, "2027-02-21", kSoonTitle, "Süresi 8 gün sonra (01.03.2027) doluyor. " + kRenew,
       14},
      {days(7) + 23h, "", nullptr, "", 14},
      {days(7) + 1h, "2027-02-22", kSoonTitle, "Süresi 7 gün sonra (01.03.2027) doluyor. " + kRenew,
       7},
      {12h, "", nullptr, "", 7},  // 0 days left: stage 7 again
      {-1h, "2027-03-01", kExpiredTitle,
       "Süresi 01.03.2027 tarihinde doldu; bu kartla imza atılamaz. " + kRenew, -1},
      {-days(3), "", nullptr, "", -1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::hours>(step.untilExpiry).count());
    now = expiry() - step.untilExpiry;
    shown.clear();
    tracker->check(cert.cert.get());
    if (step.title == nullptr) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].title, step.title);
      EXPECT_EQ(shown[0].message, step.message);
      EXPECT_EQ(shown[0].link, "https://editor.dokel.example/nuvari-sertifika-bulunamadi");
      EXPECT_EQ(saved(cert).Day, step.localDay);
    }
    EXPECT_EQ(saved(cert).Stage, step.stage);
  }
}

TEST_F(CertWarningsTest, FirstCheckOfACertificate) {
  // Expires 22:30 UTC: 01:30 of the next local day.
  constexpr std::time_t lateNotAfter = kNotAfter + 14 * 3600 + 15 * 60;
  const struct {
    std::time_t notAfter;
    Clock::duration untilExpiry;
    const char* title;
    std::string message;
    std::optional<int> alertDays;
  } cases[] = {
      {kNotAfter, days(61) + 1h, nullptr, "", std::nullopt},
      {kNotAfter, days(60) + 1h, kSoonTitle, "Süresi 60 gün sonra (01.03.2027) doluyor. " + kRenew,
       60},
      {kNotAfter, days(5), kSoonTitle, "Süresi 5 gün sonra (01.03.2027) doluyor. " + kRenew, 5},
      {lateNotAfter, 12h + 30min, kSoonTitle, "Süresi bugün doluyor. " + kRenew, 0},
      {kNotAfter, -days(400), kExpiredTitle,
       "Süresi 01.03.2027 tarihinde doldu; bu kartla imza atılamaz. " + kRenew, -400},
  };
  long serial = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const testing::Issued cert = cardCertificate(++serial, c.notAfter);
    std::filesystem::remove(path);
    shown.clear();
    now = expiry(c.notAfter) - c.untilExpiry;
    auto tracker = open();
    tracker->check(cert.cert.get());
    if (c.title == nullptr) {
      EXPECT_TRUE(shown.empty());
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].title, c.title);
      EXPECT_EQ(shown[0].message, c.message);
    }
    EXPECT_EQ(tracker->alertDaysLeft(), c.alertDays);
  }
}

TEST_F(CertWarningsTest, RestartRemembersWarningsUntilTheFileIsGone) {
  const testing::Issued cert = cardCertificate(4242);
  now = expiry() - days(45) - 2h;
  open()->check(cert.cert.get());
  ASSERT_EQ(shown.size(), 1u);
  // Compact, key-ordered file.
  EXPECT_EQ(testing::fileBytes(path),
            "{\"" + certKey(cert.cert.get()) + "\":{\"stage\":60,\"day\":\"2027-01-15\"}}");

  now += days(1);
  open()->check(cert.cert.get());
  EXPECT_EQ(shown.size(), 1u);

  std::filesystem::remove(path);
  open()->check(cert.cert.get());
  EXPECT_EQ(shown.size(), 2u);
}

TEST_F(CertWarningsTest, UnreadableRecordsAreDroppedAndTheRestKept) {
  const testing::Issued cert = cardCertificate(4242);
  testing::writeFileBytes(
      path, "{\"00112233445566778899aabbccddeeff\":{\"stage\":\"60\",\"day\":\"x\"},\"" +
                certKey(cert.cert.get()) + "\":{\"stage\":60,\"day\":\"2027-01-14\"}}");
  testing::LogCapture log;
  now = expiry() - days(45) - 2h;
  auto tracker = open();
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].UserMessage, "Durum dosyası okunamadı");
  tracker->check(cert.cert.get());
  EXPECT_TRUE(shown.empty());  // stage 60 was warned on an earlier day
}

TEST_F(CertWarningsTest, AlertDaysLeftCountsOnWithoutAnotherCheck) {
  const testing::Issued soon = cardCertificate(10);
  const testing::Issued later = cardCertificate(11, kNotAfter + 100 * 86400);
  auto tracker = open();
  EXPECT_EQ(tracker->alertDaysLeft(), std::nullopt);
  now = expiry() - days(10) - 1h;
  tracker->check(soon.cert.get());
  EXPECT_EQ(tracker->alertDaysLeft(), 10);
  now += 24h;
  EXPECT_EQ(tracker->alertDaysLeft(), 9);
  tracker->check(later.cert.get());  // outside the window: clears it
  EXPECT_EQ(tracker->alertDaysLeft(), std::nullopt);
}

TEST(NotifyCertWarningTest, ToastRunsInItsOwnTaskAndAFailureIsLogged) {
  EXPECT_FALSE(notifyCertWarning({}));

  testing::LogCapture log;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> otherThread{false};
  NotifyFn notify = notifyCertWarning(
      [&](const std::string& title, const std::string&, const std::string& link) -> Status {
        otherThread = std::this_thread::get_id() != caller;
        return fail("toast failed: " + title + " " + link);
      });
  ASSERT_TRUE(notify);
  notify("Başlık", "İleti", "https://example.test/x");

  // The log line comes from the toast's task: wait for it, at most a few seconds.
  std::vector<smartlog::Entry> entries;
  for (int i = 0; i < 500 && entries.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    entries = log.entries();
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(otherThread);
  EXPECT_EQ(entries[0].Level, "warning");
  EXPECT_EQ(entries[0].Category, "ui");
  EXPECT_EQ(entries[0].UserMessage, "Sertifika uyarısı gösterilemedi");
  EXPECT_EQ(entries[0].Technical, "toast failed: Başlık https://example.test/x");
}

}  // namespace
}  // namespace dokel::certexpiry
