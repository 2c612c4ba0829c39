// The card layer against a real module: SoftHSM2 with one token made for this process.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/certificate_der.h"
#include "fixtures/softhsm/softhsm_token.h"
#include "pkcs11/pkcs11_discovery.h"
#include "pkcs11/pkcs11_library.h"
#include "pkcs11/pkcs11_pin.h"
#include "pkcs11/pkcs11_session.h"
#include "pkcs11/pkcs11_signer.h"
#include "pkcs11/return_code.h"
#include "pkcs11_test_support.h"

namespace dokel::pkcs11 {
namespace {

using dokel::testing::SoftHsmToken;
using test::apiErrorOf;
using test::der;
using test::sha256;
using test::verifiesEcdsa;
using test::verifiesPkcs1;

class SoftHsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dokel::testing::findSoftHsmModule().empty()) GTEST_SKIP() << "SoftHSM2 not installed";
    token_ = &dokel::testing::sharedSoftHsmToken();
    auto loaded = newPkcs11Library(token_->modulePath);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    lib_.emplace(*loaded);
  }
  const SoftHsmToken& token() const { return *token_; }
  const Pkcs11Library& lib() const { return *lib_; }
  // SoftHSM does not report its session count: a closed session's handle is refused instead.
  bool isClosed(CK_SESSION_HANDLE handle) const {
    auto closed = lib().module().closeSession(handle);
    return !closed && returnCodeOf(closed.error()) == CKR_SESSION_HANDLE_INVALID;
  }

 private:
  const SoftHsmToken* token_ = nullptr;
  std::optional<Pkcs11Library> lib_;
};

TEST_F(SoftHsmTest, ListsTheToken) {
  auto readers = lib().listReadersWithTokens();
  ASSERT_TRUE(readers.has_value()) << readers.error().text();
  auto it = std::find_if(readers->begin(), readers->end(),
                         [&](const ReaderInfo& r) { return r.SlotID == token().slotId; });
  ASSERT_NE(it, readers->end());
  EXPECT_EQ(it->Label, token().label);  // SoftHSM pads the label with blanks
  EXPECT_EQ(it->ManufacturerID, "SoftHSM project");
  EXPECT_TRUE(it->HasToken);
}

TEST_F(SoftHsmTest, SignsADigestThatVerifiesAgainstTheCardsCertificate) {
  CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
  {
    auto session = openTokenSession(lib(), token().slotId, token().userPin);
    ASSERT_TRUE(session.has_value()) << session.error().text();
    auto cert = session->readFirstCertificate();
    ASSERT_TRUE(cert.has_value()) << cert.error().text();
    EXPECT_EQ(der(cert->get()), token().chain.signer.certDer());

    auto signer = newPkcs11Signer(*session, *cert);
    ASSERT_TRUE(signer.has_value()) << signer.error().text();
    const std::string digest = sha256("<belge>imzalanacak içerik</belge>");
    for (int i = 0; i < 2; ++i) {  // one session, several documents
      auto signature = signer->sign(digest, HashAlgorithm::Sha256);
      ASSERT_TRUE(signature.has_value()) << signature.error().text();
      EXPECT_EQ(signature->size(), 256u);
      EXPECT_TRUE(verifiesPkcs1(signer->publicKey(), EVP_sha256(), digest, *signature));
      EXPECT_TRUE(verifiesPkcs1(token().chain.signer.key.get(), EVP_sha256(), digest, *signature));
    }
    handle = session->handle();
  }
  EXPECT_TRUE(isClosed(handle));
}

// An EC P-256 card: CKM_ECDSA over the digest, answered as the DER value CMS carries, and the
// certificate exactly as the token stores it (valid, but not the DER OpenSSL would write).
TEST_F(SoftHsmTest, EcTokenSignsWithEcdsaAndKeepsItsCertificateBytes) {
  const SoftHsmToken& ec = dokel::testing::sharedEcSoftHsmToken();
  auto session = openTokenSession(lib(), ec.slotId, ec.userPin);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  auto cert = session->readFirstCertificate();
  ASSERT_TRUE(cert.has_value()) << cert.error().text();
  EXPECT_EQ(certificateDer(cert->get()).value_or(""), ec.certificateValue);
  EXPECT_NE(der(cert->get()), ec.certificateValue);

  auto signer = newPkcs11Signer(*session, *cert);
  ASSERT_TRUE(signer.has_value()) << signer.error().text();
  for (int i = 0; i < 3; ++i) {
    const std::string digest = sha256("<belge>" + std::to_string(i) + "</belge>");
    auto signature = signer->sign(digest, HashAlgorithm::Sha256);
    ASSERT_TRUE(signature.has_value()) << signature.error().text();
    EXPECT_TRUE(verifiesEcdsa(ec.chain.signer.key.get(), digest, *signature));
    EXPECT_FALSE(verifiesEcdsa(ec.chain.signer.key.get(), sha256("başka"), *signature));
  }
}

TEST_F(SoftHsmTest, WrongPinIsRefusedAndTheRightOneStillWorks) {
  auto refused = openTokenSession(lib(), token().slotId, "000000");
  ASSERT_FALSE(refused.has_value());
  apierror::ApiError record = apiErrorOf(refused.error());
  EXPECT_EQ(record.Code, "pin_incorrect");
  EXPECT_EQ(record.Message, pinStatusMessages().at(record.PinStatus));
  EXPECT_NE(record.PinStatus, "locked");

  auto session = openTokenSession(lib(), token().slotId, token().userPin);
  ASSERT_TRUE(session.has_value());
  EXPECT_TRUE(session->loggedIn());
}

TEST_F(SoftHsmTest, WithoutPinTheCertificateIsPublicAndTheKeyIsNot) {
  auto session = openTokenSession(lib(), token().slotId, "");
  ASSERT_TRUE(session.has_value());
  EXPECT_FALSE(session->loggedIn());
  auto cert = session->readFirstCertificate();
  ASSERT_TRUE(cert.has_value()) << cert.error().text();
  auto signer = newPkcs11Signer(*session, *cert);
  ASSERT_FALSE(signer.has_value());
  EXPECT_EQ(apiErrorOf(signer.error()).Code, "no_private_key");
  const CK_SESSION_HANDLE handle = session->handle();
  session->close();
  EXPECT_TRUE(isClosed(handle));
}

TEST_F(SoftHsmTest, TheModuleRegisteredWithP11KitLoadsToo) {
  auto modules = discoverP11KitModules();
  auto softhsm = std::find_if(modules.begin(), modules.end(), [](const std::string& path) {
    return path.find("softhsm2") != std::string::npos;
  });
  if (softhsm == modules.end()) GTEST_SKIP() << "SoftHSM2 not registered with p11-kit";
  // The same module file, already initialised in this process: the null-argument
  // initialisation's "already initialised" counts as success.
  auto lib = newPkcs11Library(*softhsm);
  ASSERT_TRUE(lib.has_value()) << lib.error().text();
  auto readers = lib->listReadersWithTokens();
  ASSERT_TRUE(readers.has_value());
  EXPECT_TRUE(std::any_of(readers->begin(), readers->end(),
                          [&](const ReaderInfo& r) { return r.Label == token().label; }));
}

}  // namespace
}  // namespace dokel::pkcs11
