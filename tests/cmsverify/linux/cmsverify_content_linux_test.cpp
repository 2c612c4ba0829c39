#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "cmsverify/cmsverify.h"
#include "cmsverify/content_file.h"
#include "fixtures/test_pki.h"
#include "support/cms/cms_samples.h"
#include "trustroots/trust_test_data.h"

namespace dokel::cmsverify {
namespace {

using test::ContentFile;

constexpr std::string_view kFileContent = "<icerik>Dokel belge içeriği</icerik>";

TEST(CmsVerifyLinuxTest, ContentThatCannotBeReadFailsTheInspection) {
  const testing::Chain chain = testing::makeChain();
  trustroots::TrustRoots trust([&] { return trustroots::testdata::trustDataFor(chain); });
  ContentFile file(kFileContent);
  const int writeOnly =
      ::open(("/proc/self/fd/" + std::to_string(file.fd())).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writeOnly, 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const std::string sgn = samples::helperSigned(kFileContent, chain.signer);
  InspectOptions options;
  options.trust = &trust;
  // A descriptor that cannot be read, and one that cannot be rewound.
  for (int fd : {writeOnly, pipeFds[0]}) {
    SCOPED_TRACE(fd);
    auto signers = parseCmsSigners(sgn, ContentSource::inFile(fd), options);
    ASSERT_FALSE(signers);
    EXPECT_TRUE(signers.error().has<ContentReadError>());
    EXPECT_TRUE(signers.error().text().starts_with("content: ")) << signers.error().text();
  }
  ::close(writeOnly);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace
}  // namespace dokel::cmsverify
