#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include "fixtures/test_pki.h"
#include "support/files.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace dokel::testing {
namespace {

// The openssl command line, independent of our code, must accept the chain the maker builds.
TEST(TestPki, ChainVerifiesWithOpensslForEveryKeyType) {
  for (KeyType type : {KeyType::Rsa2048, KeyType::EcP256, KeyType::Ed25519}) {
    SCOPED_TRACE(static_cast<int>(type));
    Chain chain = makeChain(type);
    ScopedTempDir dir;
    chain.root.writeCertPem(dir.file("root.pem"));
    chain.intermediate.writeCertPem(dir.file("intermediate.pem"));
    chain.signer.writeCertPem(dir.file("signer.pem"));
    CommandResult r =
        runCommand({"openssl", "verify", "-x509_strict", "-CAfile", dir.file("root.pem"),
                    "-untrusted", dir.file("intermediate.pem"), dir.file("signer.pem")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

TEST(TestPki, Ed25519IssuerSignsWithoutSeparateDigest) {
  CertSpec rootSpec;
  rootSpec.commonName = "Ed Root";
  rootSpec.keyType = KeyType::Ed25519;
  Issued root = makeRoot(rootSpec);
  CertSpec leafSpec;
  leafSpec.keyType = KeyType::EcP256;
  leafSpec.keyUsage = kDigitalSignature;
  Issued leaf = issue(leafSpec, root);
  ScopedTempDir dir;
  root.writeCertPem(dir.file("root.pem"));
  leaf.writeCertPem(dir.file("leaf.pem"));
  CommandResult r =
      runCommand({"openssl", "verify", "-CAfile", dir.file("root.pem"), dir.file("leaf.pem")});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(TestPki, SignerCertificateCarriesTheRequestedFields) {
  Chain chain = makeChain();
  X509* cert = chain.signer.cert.get();

  char buf[256];
  X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
  EXPECT_STREQ(buf, "/C=TR/serialNumber=12345678901/CN=Test Signer");
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert),
                          X509_get_subject_name(chain.intermediate.cert.get())),
            0);
  EXPECT_EQ(X509_get_key_usage(cert),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION));
  EXPECT_EQ(X509_check_ca(cert), 0);
  EXPECT_NE(X509_check_ca(chain.intermediate.cert.get()), 0);

  // QcCompliance inside qcStatements, exactly as a qualified certificate writes it.
  int idx = X509_get_ext_by_NID(cert, NID_qcStatements, -1);
  ASSERT_GE(idx, 0);
  ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert, idx));
  std::string der(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                  static_cast<size_t>(ASN1_STRING_length(value)));
  EXPECT_EQ(der, std::string("\x30\x0A\x30\x08\x06\x06\x04\x00\x8E\x46\x01\x01", 12));

  // The key material round-trips through its PEM and DER forms.
  EXPECT_NE(chain.signer.keyPem().find("BEGIN PRIVATE KEY"), std::string::npos);
  EXPECT_FALSE(chain.signer.keyDer().empty());
  EXPECT_EQ(X509_check_private_key(cert, chain.signer.key.get()), 1);
}

TEST(TestPki, TempDirIsRemovedWithItsContents) {
  std::filesystem::path path;
  {
    ScopedTempDir dir;
    path = dir.path();
    writeFileBytes(dir.file("a.bin"), std::string("\0\x01\xff", 3));
    EXPECT_EQ(fileBytes(dir.file("a.bin")), std::string("\0\x01\xff", 3));
  }
  EXPECT_FALSE(std::filesystem::exists(path / "a.bin"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace dokel::testing
