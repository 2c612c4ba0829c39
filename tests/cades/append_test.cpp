#include "cades/append.h"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include "cades/digest.h"
#include "cades/oids.h"
#include "cms_test_support.h"
#include "core/api_error.h"
#include "core/ber_to_der.h"
#include "core/openssl_ptr.h"
#include "key_signer.h"
#include "platform/system_family.h"

namespace dokel::testing {
namespace {

using namespace std::chrono;
using namespace std::literals;
namespace tag = cades::tag;

const std::string kContent = "<icerik>Sözleşme metni</icerik>";
const sys_seconds kFirstTime = sys_days{2025y / 3 / 5} + 9h;
const sys_seconds kLaterTime = kFirstTime + 1h;

const std::string kInvalidMessage = "Mevcut imza dosyası çözümlenemedi.";
const std::string kMismatchMessage =
    "Belge içeriği mevcut imzalarla uyuşmuyor. Belge imzadan sonra değiştirilmiş olabilir.";

// Two RSA signers under one intermediate.
struct Signers {
  Chain chain = makeChain();
  Issued second = [this] {
    CertSpec certSpec;
    certSpec.commonName = "Second Signer";
    certSpec.subjectSerialNumber = "10987654321";
    certSpec.keyUsage = kDigitalSignature | kNonRepudiation;
    return issue(certSpec, chain.intermediate);
  }();
  const Issued& first() const { return chain.signer; }
};
const Signers& signers() {
  static const Signers s;
  return s;
}

std::string signFresh(const Issued& who, const std::string& content, sys_seconds time) {
  KeySigner signer(who.key);
  auto sgn = cades::signCMS(content, who.cert.get(), signer, fixedClock(time));
  EXPECT_TRUE(sgn) << sgn.error().text();
  return sgn.value_or("");
}

Result<std::string> appendAs(const Issued& who, std::string_view existing,
                             const std::string& content, sys_seconds time,
                             int* signCalls = nullptr) {
  KeySigner signer(who.key);
  auto out = cades::appendSignerCMS(existing, content, who.cert.get(), signer, fixedClock(time));
  if (signCalls != nullptr) *signCalls = signer.calls();
  return out;
}

std::string codeOf(const Error& err) {
  const apierror::ApiError* coded = apierror::findApiError(err);
  return coded != nullptr ? coded->Code : "(none)";
}

TEST(appendSignerCMS, SecondSignerIsAddedAndTheFirstCarriedOverByteForByte) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  const Signers& s = signers();
  const std::string first = signFresh(s.first(), kContent, kFirstTime);
  auto both = appendAs(s.second, first, kContent, kLaterTime);
  ASSERT_TRUE(both) << both.error().text();

  FileParts before = partsOf(first);
  FileParts after = partsOf(*both);
  ASSERT_EQ(after.signedData.size(), 5u);
  EXPECT_EQ(after.signedData[0].bytes, before.signedData[0].bytes);  // version
  // One SHA-256 element: the fresh one duplicates the existing one.
  EXPECT_EQ(after.signedData[1].bytes, before.signedData[1].bytes);
  EXPECT_EQ(after.signedData[2].bytes, before.signedData[2].bytes);  // encapContentInfo
  ASSERT_EQ(after.signerInfos.size(), 2u);
  EXPECT_EQ(after.signerInfos[0].bytes, before.signerInfos.at(0).bytes);
  ASSERT_EQ(after.certificates.size(), 2u);
  EXPECT_EQ(after.certificates[0].bytes, s.first().certDer());
  EXPECT_EQ(after.certificates[1].bytes, s.second.certDer());

  // openssl verifies every SignerInfo of the file.
  CommandResult r = opensslVerify(*both, kContent, s.chain);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(appendSignerCMS, SigningAgainReplacesTheSignersEarlierSignature) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  const Signers& s = signers();
  const std::string first = signFresh(s.first(), kContent, kFirstTime);

  auto again = appendAs(s.first(), first, kContent, kLaterTime);
  ASSERT_TRUE(again) << again.error().text();
  FileParts alone = partsOf(*again);
  ASSERT_EQ(alone.signerInfos.size(), 1u);
  EXPECT_NE(alone.signerInfos[0].bytes, partsOf(first).signerInfos.at(0).bytes);
  EXPECT_EQ(alone.certificates.size(), 1u);

  // First, second, first again: the second stays in front, the first signer's new one last.
  auto both = appendAs(s.second, first, kContent, kFirstTime);
  ASSERT_TRUE(both) << both.error().text();
  auto reordered = appendAs(s.first(), *both, kContent, kLaterTime);
  ASSERT_TRUE(reordered) << reordered.error().text();
  FileParts parts = partsOf(*reordered);
  ASSERT_EQ(parts.signerInfos.size(), 2u);
  EXPECT_EQ(parts.signerInfos[0].bytes, partsOf(*both).signerInfos.at(1).bytes);
  EXPECT_EQ(parts.signerInfos[1].bytes, alone.signerInfos[0].bytes);  // same time, same key
  ASSERT_EQ(parts.certificates.size(), 2u);
  EXPECT_EQ(parts.certificates[0].bytes, s.second.certDer());
  EXPECT_EQ(parts.certificates[1].bytes, s.first().certDer());
  CommandResult r = opensslVerify(*reordered, kContent, s.chain);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Nobody countersigns a document changed after the earlier signatures, and the card is not
// asked at all.
TEST(appendSignerCMS, ContentMismatchFailsBeforeAnyCardCall) {
  const Signers& s = signers();
  struct Case {
    const char* name;
    std::string signedContent;
    const Issued* appender;
    std::string appendedContent;
  };
  for (const Case& c : {Case{"other signer", kContent, &s.second, kContent + "\n"},
                        Case{"same signer", kContent, &s.first(), "<icerik>başka</icerik>"},
                        Case{"content emptied", kContent, &s.second, ""},
                        Case{"empty content grew", "", &s.second, " "}}) {
    SCOPED_TRACE(c.name);
    const std::string existing = signFresh(s.first(), c.signedContent, kFirstTime);
    int calls = -1;
    auto out = appendAs(*c.appender, existing, c.appendedContent, kLaterTime, &calls);
    ASSERT_FALSE(out);
    EXPECT_EQ(codeOf(out.error()), "content_mismatch");
    EXPECT_EQ(out.error().text(), kMismatchMessage);
    EXPECT_EQ(calls, 0);
  }

  // Empty content matched against a signature over empty content is fine.
  auto empty = appendAs(s.second, signFresh(s.first(), "", kFirstTime), "", kLaterTime);
  EXPECT_TRUE(empty) << empty.error().text();
}

// Files made by another producer (the openssl command line, with its own set of signed
// attributes): SHA-256 ones take a further signer; SHA-1 and SHA-384 digests cannot be of
// the SHA-256-signed content.
TEST(appendSignerCMS, ExistingSignersFromAnotherProducer) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  const Signers& s = signers();
  for (const char* md : {"sha1", "sha384"}) {
    SCOPED_TRACE(md);
    const std::string existing = opensslSign(kContent, s.first(), {"-md", md});
    ASSERT_FALSE(existing.empty());
    int calls = -1;
    auto out = appendAs(s.second, existing, kContent, kLaterTime, &calls);
    ASSERT_FALSE(out);
    EXPECT_EQ(codeOf(out.error()), "content_mismatch");
    EXPECT_EQ(calls, 0);
  }

  const std::string existing = opensslSign(kContent, s.first(), {"-md", "sha256"});
  auto both = appendAs(s.second, existing, kContent, kLaterTime);
  ASSERT_TRUE(both) << both.error().text();
  FileParts parts = partsOf(*both);
  ASSERT_EQ(parts.signerInfos.size(), 2u);
  EXPECT_EQ(parts.signerInfos[0].bytes, partsOf(existing).signerInfos.at(0).bytes);
  CommandResult r = opensslVerify(*both, kContent, s.chain);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(appendSignerCMS, FileWithoutCertificatesGetsOnlyTheNewSignersCertificate) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  const Signers& s = signers();
  const std::string existing = opensslSign(kContent, s.first(), {"-nocerts"});
  ASSERT_TRUE(partsOf(existing).certificates.empty());
  auto both = appendAs(s.second, existing, kContent, kLaterTime);
  ASSERT_TRUE(both) << both.error().text();
  FileParts parts = partsOf(*both);
  ASSERT_EQ(parts.certificates.size(), 1u);
  EXPECT_EQ(parts.certificates[0].bytes, s.second.certDer());
  CommandResult r = opensslVerify(*both, kContent, s.chain, {s.first().certPem()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

std::string withCrl(const std::string& sgn, const Issued& crlIssuer) {
  std::shared_ptr<X509_CRL> crl(X509_CRL_new(), X509_CRL_free);
  std::shared_ptr<ASN1_TIME> now(ASN1_TIME_set(nullptr, time(nullptr)), ASN1_TIME_free);
  EXPECT_TRUE(X509_CRL_set_version(crl.get(), 1) == 1 &&
              X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(crlIssuer.cert.get())) ==
                  1 &&
              X509_CRL_set1_lastUpdate(crl.get(), now.get()) == 1 &&
              X509_CRL_sign(crl.get(), crlIssuer.key.get(), EVP_sha256()) > 0);
  const auto* in = reinterpret_cast<const unsigned char*>(sgn.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &in, static_cast<long>(sgn.size())));
  EXPECT_TRUE(cms && CMS_add1_crl(cms.get(), crl.get()) == 1);
  unsigned char* der = nullptr;
  int length = i2d_CMS_ContentInfo(cms.get(), &der);
  EXPECT_GT(length, 0);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(std::max(length, 0)));
  OPENSSL_free(der);
  return out;
}

TEST(appendSignerCMS, CrlsAreCarriedOverUnchanged) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  const Signers& s = signers();
  const std::string existing =
      withCrl(signFresh(s.first(), kContent, kFirstTime), s.chain.intermediate);
  FileParts before = partsOf(existing);
  ASSERT_EQ(before.signedData.size(), 6u);
  ASSERT_EQ(before.signedData[4].tag, tag::kContext1);

  auto both = appendAs(s.second, existing, kContent, kLaterTime);
  ASSERT_TRUE(both) << both.error().text();
  FileParts after = partsOf(*both);
  ASSERT_EQ(after.signedData.size(), 6u);
  EXPECT_EQ(after.signedData[3].tag, tag::kContext0);
  EXPECT_EQ(after.signedData[4].bytes, before.signedData[4].bytes);
  EXPECT_EQ(after.signedData[5].tag, tag::kSet);
  CommandResult r = opensslVerify(*both, kContent, s.chain);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(appendSignerCMS, BytesAfterTheExistingFileAreDropped) {
  const Signers& s = signers();
  const std::string existing = signFresh(s.first(), kContent, kFirstTime);
  // RSA PKCS#1 v1.5 is deterministic: with the time pinned, equal inputs give equal files.
  auto clean = appendAs(s.second, existing, kContent, kLaterTime);
  auto trailed = appendAs(s.second, existing + "\r\n%%trailing bytes", kContent, kLaterTime);
  ASSERT_TRUE(clean) << clean.error().text();
  ASSERT_TRUE(trailed) << trailed.error().text();
  EXPECT_EQ(*trailed, *clean);
}

std::string replaceFirst(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "pattern not found";
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(appendSignerCMS, UnreadableExistingFilesAreInvalidWithoutCardCall) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  const Signers& s = signers();
  const std::string ours = signFresh(s.first(), kContent, kFirstTime);
  const std::string sha256Set =
      cades::wrapASN1(tag::kSet, cades::wrapASN1(tag::kSequence, cades::oid::kSha256));
  const std::string encap = cades::wrapASN1(tag::kSequence, cades::oid::kData);
  struct Case {
    const char* name;
    std::string file;
    std::string detail;  // the internal cause
  };
  const std::vector<Case> cases = {
      {"pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n", "asn1: tag 25, want 30"},
      {"random bytes", "\x9a\x13\x77\x02\xfe\x55\x10\x00\x42"s, "asn1: tag 9a, want 30"},
      {"not signed data",
       cades::wrapASN1(tag::kSequence, cades::oid::kData + cades::wrapASN1(tag::kContext0, encap)),
       "not signedData"},
      {"signed data without signers",
       cades::wrapASN1(
           tag::kSequence,
           cades::oid::kSignedData +
               cades::wrapASN1(
                   tag::kContext0,
                   cades::wrapASN1(tag::kSequence, cades::encodeInteger(1) + sha256Set + encap +
                                                       cades::wrapASN1(tag::kSet, "")))),
       "no signer infos"},
      {"signed data without signers, indefinite lengths",
       "\x30\x80"s + cades::oid::kSignedData + "\xA0\x80\x30\x80"s + cades::encodeInteger(1) +
           sha256Set + encap + cades::wrapASN1(tag::kSet, "") + std::string(6, '\0'),
       "no signer infos"},
      {"truncated", ours.substr(0, ours.size() - 20), "asn1: truncated element"},
      {"signer without signed attributes", opensslSign(kContent, s.first(), {"-noattr"}),
       "missing signed attributes"},
      {"signer named by key identifier", opensslSign(kContent, s.first(), {"-keyid"}),
       "asn1: tag 80, want 30"},
      // 1.2.840.113549.1.9.4 turned into 1.2.840.113549.1.9.7: same length, no digest left.
      {"no messageDigest attribute",
       replaceFirst(ours, cades::oid::kMessageDigest,
                    cades::encodeObjectIdentifier({1, 2, 840, 113549, 1, 9, 7})),
       "messageDigest attribute not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = -1;
    auto out = appendAs(s.second, c.file, kContent, kLaterTime, &calls);
    ASSERT_FALSE(out);
    EXPECT_EQ(codeOf(out.error()), "invalid_existing_sgn");
    EXPECT_EQ(out.error().text(), kInvalidMessage);
    EXPECT_EQ(calls, 0);
    ASSERT_NE(out.error().cause(), nullptr);
    EXPECT_EQ(out.error().cause()->text(), c.detail);
  }
}

// Files written with indefinite lengths, as "openssl cms -sign -stream" writes them, take a
// further signer; the earlier signer's bytes are those of the file with definite lengths.
TEST(appendSignerCMS, ExistingFileWithIndefiniteLengths) {
  if (platform::runningOnWindows()) {
    GTEST_SKIP()
        << "checked with the openssl command line, which the Windows test run does not have";
  }
  const Signers& s = signers();
  const std::string ours = signFresh(s.first(), kContent, kFirstTime);
  cades::DerReader outer(ours);
  const std::string oursOuterIndefinite =
      "\x30\x80"s + std::string(outer.next().value().contents) + "\x00\x00"s;
  const std::string streamed = opensslSign(kContent, s.first(), {"-stream"});
  ASSERT_EQ(streamed.substr(0, 2), "\x30\x80"s);

  for (const std::string& existing : {streamed, oursOuterIndefinite}) {
    auto definite = berToDer(existing);
    ASSERT_TRUE(definite) << definite.error().text();
    auto both = appendAs(s.second, existing + "trailing", kContent, kLaterTime);
    ASSERT_TRUE(both) << both.error().text();
    FileParts parts = partsOf(*both);
    ASSERT_EQ(parts.signerInfos.size(), 2u);
    EXPECT_EQ(parts.signerInfos[0].bytes, partsOf(*definite).signerInfos.at(0).bytes);
    CommandResult r = opensslVerify(*both, kContent, s.chain);
    EXPECT_EQ(r.exitCode, 0) << r.output;

    // The earlier digest is still checked before the card is asked.
    int calls = -1;
    auto changed = appendAs(s.second, existing, kContent + " ", kLaterTime, &calls);
    ASSERT_FALSE(changed);
    EXPECT_EQ(codeOf(changed.error()), "content_mismatch");
    EXPECT_EQ(calls, 0);
  }
}

// The card signs before the certificates field is taken apart: a file whose signers are sound
// but whose certificates cannot be split fails after the one card call, and nothing comes out.
TEST(appendSignerCMS, MalformedCertificatesFieldFailsAfterSigning) {
  const Signers& s = signers();
  const std::string ours = signFresh(s.first(), kContent, kFirstTime);
  auto parsed = cades::parseSignedDataShallow(ours);
  ASSERT_TRUE(parsed);
  const std::string broken =
      cades::encodeSignedData(parsed->signedData, parsed->signedData.DigestAlgorithms.bytes,
                              "\xA0\x03\x30\x05\x00"s, parsed->signedData.SignerInfos.bytes);
  int calls = -1;
  auto out = appendAs(s.second, broken, kContent, kLaterTime, &calls);
  ASSERT_FALSE(out);
  EXPECT_EQ(codeOf(out.error()), "invalid_existing_sgn");
  EXPECT_EQ(calls, 1);
}

TEST(appendSignerCMS, CardErrorsPassThroughUnchanged) {
  const Signers& s = signers();
  const std::string existing = signFresh(s.first(), kContent, kFirstTime);
  FailingSigner card(s.second.key);
  auto out = cades::signOrAppend(existing, kContent, s.second.cert.get(), card);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "add signer: İmza alınamadı.");
  const auto* cardError = out.error().find<apierror::ApiError>();
  ASSERT_NE(cardError, nullptr);
  EXPECT_EQ(cardError->Code, "sign_failed");
  EXPECT_FALSE(out.error().hasPayload());  // the card's error, not one of the CMS layer
}

TEST(MergeDigestAlgorithms, KeepsExistingOrderAndAddsOnlyNewEncodings) {
  const std::string sha256 = cades::wrapASN1(tag::kSequence, cades::oid::kSha256);
  const std::string sha256Null = cades::wrapASN1(tag::kSequence, cades::oid::kSha256 + "\x05\x00"s);
  const std::string sha384 = cades::wrapASN1(
      tag::kSequence, cades::encodeObjectIdentifier({2, 16, 840, 1, 101, 3, 4, 2, 2}));
  struct Case {
    std::string existing;
    std::string merged;
  };
  for (const Case& c :
       {Case{sha256, sha256}, Case{sha256Null, sha256Null + sha256},
        Case{sha384 + sha256Null, sha384 + sha256Null + sha256}, Case{"", sha256}}) {
    const std::string existingSet = cades::wrapASN1(tag::kSet, c.existing);
    const std::string freshSet = cades::wrapASN1(tag::kSet, sha256);
    auto existing = cades::DerReader(existingSet).next();
    auto fresh = cades::DerReader(freshSet).next();
    ASSERT_TRUE(existing && fresh);
    auto merged = cades::mergeDigestAlgorithms(*existing, *fresh);
    ASSERT_TRUE(merged) << merged.error().text();
    EXPECT_EQ(*merged, cades::wrapASN1(tag::kSet, c.merged));
  }

  const std::string broken = cades::wrapASN1(tag::kSet, "\x30\x05\x06"s);
  auto existing = cades::DerReader(broken).next();
  ASSERT_TRUE(existing);
  EXPECT_FALSE(cades::mergeDigestAlgorithms(*existing, *existing));
}

TEST(DropCertificatesOf, RemovesOnlyTheSignersOwnCertificates) {
  const Signers& s = signers();
  const std::string firstDer = s.first().certDer();
  const std::string secondDer = s.second.certDer();
  const std::string other = "\xA1\x03\x02\x01\x00"s;  // some other certificate choice
  const std::string field =
      cades::wrapASN1(tag::kContext0, firstDer + other + secondDer + firstDer);
  auto element = cades::DerReader(field).next();
  ASSERT_TRUE(element);
  auto identity = cades::certificateIdentity(firstDer);
  ASSERT_TRUE(identity);

  auto kept = cades::dropCertificatesOf(*element, *identity);
  ASSERT_TRUE(kept) << kept.error().text();
  ASSERT_EQ(kept->size(), 2u);
  EXPECT_EQ((*kept)[0].bytes, other);
  EXPECT_EQ((*kept)[1].bytes, secondDer);

  auto none = cades::dropCertificatesOf(std::nullopt, *identity);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace dokel::testing
