// The watcher against a real PKCS#11 module: SoftHSM2's token certificate is read without a PIN.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "api/softhsm_aggregator.h"
#include "cards/card_watcher.h"
#include "cards/card_watcher/watcher_test_support.h"
#include "cards/certificate_text.h"
#include "certexpiry/cert_days_left.h"
#include "fixtures/softhsm/softhsm_token.h"

namespace dokel::cards {
namespace {

TEST(CardWatcherSoftHsm, ReadsTheTokenCertificateWithoutAPin) {
  if (testing::findSoftHsmModule().empty()) GTEST_SKIP() << "SoftHSM2 is not installed";
  const testing::SoftHsmToken& token = testing::sharedSoftHsmToken();
  auto agg = testing::softHsmAggregator(token);
  ASSERT_EQ(agg->libs().size(), 1u);
  const std::string vendor = agg->libs()[0].vendor.ID;

  const auto now = std::chrono::system_clock::now();
  testing::Published published;
  std::vector<std::string> checked;  // each certificate handed on, by its end of validity
  CardWatcher watcher(
      agg, published.publish(),
      [&checked](const X509* cert) {
        checked.push_back(certificateTimeText(X509_get0_notAfter(cert)));
      },
      [now] { return now; });
  watcher.tick();

  const X509* cert = token.chain.signer.cert.get();
  const std::string validTo = certificateTimeText(X509_get0_notAfter(cert));
  const int daysLeft = certexpiry::certDaysLeft(*certexpiry::certificateNotAfter(cert), now);
  const std::string expected = "certificate_read " + vendor + "/" + std::to_string(token.slotId) +
                               " validTo=" + validTo + " daysLeft=" + std::to_string(daysLeft);
  // Other tokens of the test directory may be read too; the token's own read is among them.
  const auto lines = published.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_EQ(checked.size(), lines.size());
  EXPECT_NE(std::find(checked.begin(), checked.end(), validTo), checked.end());
}

}  // namespace
}  // namespace dokel::cards
