#include "cmsverify/cmsverify.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "cmsverify/content_file.h"
#include "cmsverify/signer_verify.h"
#include "cmsverify/subject.h"
#include "core/openssl_ptr.h"
#include "fixtures/test_pki.h"
#include "support/cms/cms_samples.h"
#include "trustroots/trust_test_data.h"

namespace dokel::cmsverify {
namespace {

using namespace std::chrono;
using samples::Clock;
using samples::OpenSslSigner;
using testing::CertSpec;
using testing::Chain;
using testing::Issued;
using testing::KeyType;

constexpr std::string_view kContent = "<icerik>Dokel belge içeriği</icerik>";
constexpr long kDay = 86400;

OpenSslSigner by(const Issued& issued) {
  OpenSslSigner s;
  s.issued = &issued;
  return s;
}
OpenSslSigner byAt(const Issued& issued, std::time_t signingTime) {
  OpenSslSigner s = by(issued);
  s.signingTime = signingTime;
  return s;
}
OpenSslSigner byWithoutAttributes(const Issued& issued) {
  OpenSslSigner s = by(issued);
  s.noAttributes = true;
  return s;
}

CertSpec named(std::string commonName, KeyType keyType = KeyType::Rsa2048) {
  CertSpec certSpec;
  certSpec.commonName = std::move(commonName);
  certSpec.keyType = keyType;
  return certSpec;
}

class CmsVerifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chain_ = new Chain(testing::makeChain());
    trust_ = new trustroots::TrustRoots([] { return trustroots::testdata::trustDataFor(*chain_); });
  }
  static void TearDownTestSuite() {
    delete trust_;
    delete chain_;
  }

  static Result<std::vector<SignerInfo>> inspect(std::string_view sgn,
                                                 std::string_view content = kContent) {
    InspectOptions options;
    options.trust = trust_;
    return parseCmsSigners(sgn, content, options);
  }

  // A signer under the test chain's intermediate.
  static Issued signerWith(CertSpec certSpec) {
    if (certSpec.keyUsage == 0) certSpec.keyUsage = testing::kDigitalSignature;
    return testing::issue(certSpec, chain_->intermediate);
  }

  static Chain* chain_;
  static trustroots::TrustRoots* trust_;
};
Chain* CmsVerifyTest::chain_ = nullptr;
trustroots::TrustRoots* CmsVerifyTest::trust_ = nullptr;

TEST_F(CmsVerifyTest, HelperMadeFileWithEveryMember) {
  const auto signedAt = floor<seconds>(Clock::now()) - hours(1);
  auto signers = inspect(samples::helperSigned(kContent, chain_->signer, signedAt));
  ASSERT_TRUE(signers) << signers.error().text();
  ASSERT_EQ(signers->size(), 1u);
  const SignerInfo& s = (*signers)[0];
  EXPECT_TRUE(s.Valid) << s.InvalidReason;
  EXPECT_EQ(s.Subject, "Test Signer");
  EXPECT_EQ(s.IssuerCommonName, "Test Qualified Signing CA");
  EXPECT_EQ(s.SerialNumber, serialDecimal(X509_get0_serialNumber(chain_->signer.cert.get())));
  ASSERT_TRUE(s.SigningTime);
  EXPECT_EQ(s.SigningTime->utc, signedAt);
  EXPECT_TRUE(formatRfc3339Seconds(*s.SigningTime).ends_with("Z"));
  EXPECT_EQ(s.ValidFrom, timestampOf(X509_get0_notBefore(chain_->signer.cert.get())));
  EXPECT_EQ(s.ValidTo, timestampOf(X509_get0_notAfter(chain_->signer.cert.get())));
  EXPECT_EQ(s.KeyUsages, (std::vector<std::string>{"Elektronik imza", "İnkar edememezlik"}));
  EXPECT_TRUE(s.Qualified);
  EXPECT_EQ(s.MaskedIdentityNo, "12*******01");
}

TEST_F(CmsVerifyTest, ChangedContentMakesTheSignerInvalid) {
  const std::string sgn = samples::helperSigned(kContent, chain_->signer);
  auto signers = inspect(sgn, "<icerik>değiştirilmiş</icerik>");
  ASSERT_TRUE(signers) << signers.error().text();
  ASSERT_EQ(signers->size(), 1u);
  EXPECT_FALSE((*signers)[0].Valid);
  EXPECT_NE((*signers)[0].InvalidReason.find("message digest"), std::string::npos);
  EXPECT_EQ((*signers)[0].Subject, "Test Signer");  // still described
}

TEST_F(CmsVerifyTest, KeyTypesAndFileMakers) {
  struct Case {
    const char* name;
    std::string sgn;
  };
  const Issued ec = signerWith(named("EC Signer", KeyType::EcP256));
  const Issued ed = signerWith(named("Ed Signer", KeyType::Ed25519));
  const Case cases[] = {
      {"helper, ECDSA", samples::helperSigned(kContent, ec)},
      {"helper, Ed25519", samples::helperSigned(kContent, ed)},
      {"openssl, RSA with the intermediate in the file",
       samples::opensslSigned(kContent, {by(chain_->signer)}, {&chain_->intermediate})},
      {"openssl, ECDSA", samples::opensslSigned(kContent, {by(ec)})},
      {"openssl, no signed attributes",
       samples::opensslSigned(kContent, {byWithoutAttributes(chain_->signer)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto signers = inspect(c.sgn);
    ASSERT_TRUE(signers) << signers.error().text();
    ASSERT_EQ(signers->size(), 1u);
    EXPECT_TRUE((*signers)[0].Valid) << (*signers)[0].InvalidReason;
  }
}

TEST_F(CmsVerifyTest, BerFileWithIndefiniteLengths) {
  const std::string sgn = samples::opensslSigned(kContent, {by(chain_->signer)}, {}, true);
  ASSERT_EQ(static_cast<unsigned char>(sgn[1]), 0x80);  // really indefinite-length BER
  auto signers = inspect(sgn);
  ASSERT_TRUE(signers) << signers.error().text();
  ASSERT_EQ(signers->size(), 1u);
  EXPECT_TRUE((*signers)[0].Valid) << (*signers)[0].InvalidReason;
  EXPECT_FALSE((*inspect(sgn, "other"))[0].Valid);
}

TEST_F(CmsVerifyTest, TwoSignersOneOutsideTheTrustData) {
  const Chain foreign = testing::makeChain();
  const std::string sgn = samples::opensslSigned(kContent, {by(chain_->signer), by(foreign.signer)},
                                                 {&chain_->intermediate, &foreign.intermediate});
  auto signers = inspect(sgn);
  ASSERT_TRUE(signers) << signers.error().text();
  ASSERT_EQ(signers->size(), 2u);
  // The file orders its SignerInfos by encoding; tell them apart by serial.
  const std::string trustedSerial =
      serialDecimal(X509_get0_serialNumber(chain_->signer.cert.get()));
  for (const auto& s : *signers) {
    SCOPED_TRACE(s.SerialNumber);
    if (s.SerialNumber == trustedSerial) {
      EXPECT_TRUE(s.Valid) << s.InvalidReason;
    } else {
      EXPECT_FALSE(s.Valid);
      EXPECT_NE(s.InvalidReason.find("certificate path"), std::string::npos);
    }
  }
  EXPECT_NE((*signers)[0].SerialNumber, (*signers)[1].SerialNumber);
}

TEST_F(CmsVerifyTest, SigningTimeDecidesValidity) {
  const std::time_t now = Clock::to_time_t(Clock::now());
  // Valid from a day ago: a signing time before that is outside the validity although the
  // chain is valid today.
  auto early =
      inspect(samples::helperSigned(kContent, chain_->signer, Clock::from_time_t(now - 2 * kDay)));
  ASSERT_TRUE(early);
  EXPECT_FALSE((*early)[0].Valid);
  EXPECT_NE((*early)[0].InvalidReason.find("signing time"), std::string::npos);

  // Expired since signing, but valid when it signed: the path is checked at the signing time.
  // The CAs of this chain have been valid for a year.
  CertSpec rootSpec = named("Old Root", KeyType::EcP256);
  rootSpec.notBefore = now - 365 * kDay;
  const Issued oldRoot = testing::makeRoot(rootSpec);
  CertSpec caSpec = named("Old CA", KeyType::EcP256);
  caSpec.notBefore = now - 365 * kDay;
  caSpec.isCA = true;
  caSpec.keyUsage = testing::kKeyCertSign | testing::kCrlSign;
  const Issued oldCa = testing::issue(caSpec, oldRoot);
  CertSpec expiredSpec = named("Expired Signer");
  expiredSpec.notBefore = now - 30 * kDay;
  expiredSpec.notAfter = now - 10 * kDay;
  const Issued expired = testing::issue(expiredSpec, oldCa);
  ASSERT_LT(X509_cmp_time(X509_get0_notAfter(expired.cert.get()), nullptr), 0);
  trustroots::TrustRoots oldTrust([&] {
    return trustroots::testdata::trustData(
        trustroots::testdata::depositXml({trustroots::testdata::base64Lines(oldRoot.certDer())},
                                         {trustroots::testdata::base64Lines(oldCa.certDer())}));
  });
  InspectOptions options;
  options.trust = &oldTrust;
  auto old = parseCmsSigners(samples::opensslSigned(kContent, {byAt(expired, now - 20 * kDay)}),
                             kContent, options);
  ASSERT_TRUE(old);
  EXPECT_TRUE((*old)[0].Valid) << (*old)[0].InvalidReason;

  // Without a signing time the current time is used, and then the certificate has expired.
  auto noTime = parseCmsSigners(samples::opensslSigned(kContent, {byWithoutAttributes(expired)}),
                                kContent, options);
  ASSERT_TRUE(noTime);
  EXPECT_FALSE((*noTime)[0].Valid);
}

TEST_F(CmsVerifyTest, ValidationClockIsInjected) {
  // A signer without signed attributes is checked at "now"; moving now past the certificate's
  // end makes it invalid.
  const std::string sgn = samples::opensslSigned(kContent, {byWithoutAttributes(chain_->signer)});
  InspectOptions options;
  options.trust = trust_;
  options.now = [] { return Clock::now() + days(400); };
  auto signers = parseCmsSigners(sgn, kContent, options);
  ASSERT_TRUE(signers);
  EXPECT_FALSE((*signers)[0].Valid);
  options.now = [] { return Clock::now(); };
  EXPECT_TRUE((*parseCmsSigners(sgn, kContent, options))[0].Valid);
}

TEST_F(CmsVerifyTest, LookAlikeCertificateDoesNotLendItsName) {
  // A certificate with the signer's serial but another issuer and name, placed first in the
  // file (a short EC certificate sorts before the RSA one in the DER set).
  CertSpec fakeSpec = named("Impostor", KeyType::EcP256);
  fakeSpec.serial = 4242;
  const Issued impostor = testing::makeRoot(fakeSpec);
  CertSpec realSpec = named("Real Signer");
  realSpec.serial = 4242;
  const Issued real = signerWith(realSpec);
  const std::string sgn = samples::opensslSigned(kContent, {by(real)}, {&impostor});
  auto signers = inspect(sgn);
  ASSERT_TRUE(signers) << signers.error().text();
  ASSERT_TRUE((*signers)[0].Valid) << (*signers)[0].InvalidReason;
  EXPECT_EQ((*signers)[0].Subject, "Real Signer");
}

TEST_F(CmsVerifyTest, ParseErrors) {
  const std::string good = samples::helperSigned(kContent, chain_->signer);
  // A ContentInfo of type data: 30 0D 06 09 2A864886F70D010701 A0 00 is cut; use a full one.
  const std::string dataContentInfo(
      "\x30\x11\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01\xa0\x04"
      "\x04\x02hi",
      19);
  const std::string cases[] = {"", "not a signature", good + '\0', good.substr(0, good.size() - 1),
                               dataContentInfo};
  for (const auto& sgn : cases) {
    auto signers = inspect(sgn);
    ASSERT_FALSE(signers);
    EXPECT_TRUE(signers.error().text().starts_with("pkcs7 parse: ")) << signers.error().text();
  }
}

TEST_F(CmsVerifyTest, TrustFailureFailsTheWholeInspection) {
  auto data = trustroots::testdata::trustDataFor(*chain_);
  data.expectedDepositSha256[0] = data.expectedDepositSha256[0] == '0' ? '1' : '0';
  trustroots::TrustRoots broken([&] { return data; });
  InspectOptions options;
  options.trust = &broken;
  auto signers =
      parseCmsSigners(samples::helperSigned(kContent, chain_->signer), kContent, options);
  ASSERT_FALSE(signers);
  EXPECT_TRUE(signers.error().text().starts_with(
      "trustroots: trustroots: embedded SertifikaDeposu.xml checksum mismatch: got "))
      << signers.error().text();
}

TEST_F(CmsVerifyTest, SubjectWithoutCommonNameIsTheWholeName) {
  CertSpec noCnSpec = named("");
  noCnSpec.organization = "Org";
  const Issued noCn = signerWith(noCnSpec);
  auto signers = inspect(samples::helperSigned(kContent, noCn));
  ASSERT_TRUE(signers) << signers.error().text();
  EXPECT_EQ((*signers)[0].Subject, "O=Org,C=TR");
  // The program's own name text is used when given, and is not searched for a CN.
  InspectOptions options;
  options.trust = trust_;
  options.nameText = [](const X509_NAME*) { return std::string("O=Org\\, CN=Sahte,C=TR"); };
  EXPECT_EQ((*parseCmsSigners(samples::helperSigned(kContent, noCn), kContent, options))[0].Subject,
            "O=Org\\, CN=Sahte,C=TR");
}

TEST_F(CmsVerifyTest, CommonNameWithACommaIsShownWhole) {
  const Issued signer = signerWith(named("Ayşe Yılmaz, Test"));
  auto signers = inspect(samples::helperSigned(kContent, signer));
  ASSERT_TRUE(signers) << signers.error().text();
  ASSERT_EQ(signers->size(), 1u);
  EXPECT_TRUE((*signers)[0].Valid) << (*signers)[0].InvalidReason;
  EXPECT_EQ((*signers)[0].Subject, "Ayşe Yılmaz, Test");
}

}  // namespace
}  // namespace dokel::cmsverify

namespace dokel::cmsverify {
namespace {

using test::ContentFile;

// Several MiB of content that is not one repeated byte, and not a multiple of any chunk size.
std::string largeContent() {
  std::string content(5 * 1024 * 1024 + 12345, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : content) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return content;
}

// A file whose Ed25519 signer signs the content itself: OpenSSL's CMS code cannot make one, so
// the helper's file loses its signed attributes and gets a signature over the content instead.
std::string ed25519WithoutAttributes(std::string_view content, const Issued& signer) {
  const std::string withAttributes = samples::helperSigned(content, signer);
  const auto* p = reinterpret_cast<const unsigned char*>(withAttributes.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(withAttributes.size())));
  EXPECT_NE(cms, nullptr);
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
  while (CMS_signed_get_attr_count(si) > 0) X509_ATTRIBUTE_free(CMS_signed_delete_attr(si, 0));
  EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(content.data());
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, signer.key.get()), 1);
  EXPECT_EQ(EVP_DigestSign(ctx.get(), nullptr, &len, in, content.size()), 1);
  std::string sig(len, '\0');
  EXPECT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in,
                           content.size()),
            1);
  EXPECT_EQ(ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), sig.data(), static_cast<int>(len)),
            1);
  unsigned char* der = nullptr;
  const int derLen = i2d_CMS_ContentInfo(cms.get(), &der);
  EXPECT_GT(derLen, 0);
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(derLen));
  OPENSSL_free(der);
  return out;
}

TEST_F(CmsVerifyTest, ContentFromAFileIsReadInPieces) {
  const std::string content = largeContent();
  ContentFile file(content);
  const Issued ec = signerWith(named("EC Signer", KeyType::EcP256));
  const Issued ed = signerWith(named("Ed Signer", KeyType::Ed25519));
  struct Case {
    const char* name;
    std::string sgn;
    std::size_t signers;
  };
  const Case cases[] = {
      {"helper, RSA", samples::helperSigned(content, chain_->signer), 1},
      {"helper, Ed25519", samples::helperSigned(content, ed), 1},
      {"openssl, no signed attributes",
       samples::opensslSigned(content, {byWithoutAttributes(chain_->signer)}), 1},
      {"openssl, two signers, each reading the content",
       samples::opensslSigned(content, {by(chain_->signer), byWithoutAttributes(ec)}), 2},
      {"Ed25519 over the content itself", ed25519WithoutAttributes(content, ed), 1},
  };
  InspectOptions options;
  options.trust = trust_;
  const auto check = [&](const ContentSource& source, bool valid) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto signers = parseCmsSigners(c.sgn, source, options);
      ASSERT_TRUE(signers) << signers.error().text();
      ASSERT_EQ(signers->size(), c.signers);
      for (const auto& s : *signers) EXPECT_EQ(s.Valid, valid) << s.InvalidReason;
    }
  };
  check(ContentSource::inMemory(content), true);
  check(ContentSource::inFile(file.fd()), true);
  // The last byte counts: the whole file is read, every time.
  ASSERT_EQ(::lseek(file.fd(), static_cast<off_t>(content.size() - 1), SEEK_SET),
            static_cast<off_t>(content.size() - 1));
  ASSERT_EQ(::write(file.fd(), "\x01", 1), 1);
  check(ContentSource::inFile(file.fd()), false);
}

TEST_F(CmsVerifyTest, Ed25519OverTooMuchContentIsInvalidNotHeld) {
  // A signature over the content itself cannot be checked in pieces; beyond the limit the
  // signer is refused rather than the content read whole. The file is sparse: nothing is written.
  const Issued ed = signerWith(named("Ed Signer", KeyType::Ed25519));
  ContentFile file("");
  ASSERT_EQ(::ftruncate(file.fd(), static_cast<off_t>(kWholeContentLimit + 1)), 0);
  // Its signature is over other content: only the reason tells that the content was not read.
  const std::string sgn = ed25519WithoutAttributes(kContent, ed);
  InspectOptions options;
  options.trust = trust_;
  auto signers = parseCmsSigners(sgn, ContentSource::inFile(file.fd()), options);
  ASSERT_TRUE(signers) << signers.error().text();
  EXPECT_FALSE((*signers)[0].Valid);
  EXPECT_NE((*signers)[0].InvalidReason.find("too large"), std::string::npos)
      << (*signers)[0].InvalidReason;
}

}  // namespace
}  // namespace dokel::cmsverify
