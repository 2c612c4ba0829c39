// The sign endpoints end to end over a real PKCS#11 module: the HTTP server on an ephemeral port
// serving the sign handlers over an aggregator that has loaded SoftHSM2, and the resulting
// signature files checked by the openssl command line.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>

#include "api/sign_batch_handler.h"
#include "api/sign_handler.h"
#include "api/softhsm_aggregator.h"
#include "cades/cms_shallow.h"
#include "cades/der.h"
#include "cades/digest.h"
#include "cades/oids.h"
#include "cards/reader_aggregator.h"
#include "cards/sign_test_support.h"
#include "cards/signing_steps.h"
#include "core/base64.h"
#include "core/openssl_ptr.h"
#include "fixtures/softhsm/softhsm_token.h"
#include "http/router.h"
#include "support/files.h"
#include "support/http_test_client.h"
#include "support/http_test_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace dokel::api {
namespace {

using nlohmann::json;

class SignEndpointsSoftHsm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::findSoftHsmModule().empty()) return;
    token_ = &testing::sharedSoftHsmToken();
    ecToken_ = &testing::sharedEcSoftHsmToken();
    agg_ = testing::softHsmAggregator(*token_);
    http::Router router;
    router.handle("/api/sign", "POST", signHandler(agg_));
    router.handle("/api/sign-batch", "POST", signBatchHandler(agg_));
    server_ = std::make_unique<testing::TestServer>(router.handler());
    other_ = std::make_unique<testing::Chain>(testing::makeChain());
  }
  static void TearDownTestSuite() {
    if (server_) (void)server_->server.shutdown(std::chrono::seconds(30));
    server_.reset();
    agg_.reset();
    other_.reset();
  }
  void SetUp() override {
    if (token_ == nullptr) GTEST_SKIP() << "SoftHSM2 is not installed";
  }

  // A signature file from /api/sign by the card in token's slot, over content, appended to
  // existing when that is not empty.
  static std::string signOverHttp(const testing::SoftHsmToken& token, const std::string& content,
                                  const std::string& existing = {}) {
    json body = {{"contentXmlBase64", base64Encode(content)},
                 {"slotId", token.slotId},
                 {"pin", token.userPin}};
    if (!existing.empty()) body["existingSgnBase64"] = base64Encode(existing);
    auto reply = post("/api/sign", body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    if (reply.status != 200) return {};
    auto sgn = base64Decode(json::parse(reply.body)["sgnBase64"].get<std::string>());
    EXPECT_TRUE(sgn);
    return sgn.value_or("");
  }

  static testing::HttpReply post(const char* path, const json& body) {
    auto reply = testing::exchange(server_->port, "POST", path, {"Content-Type: application/json"},
                                   body.dump());
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(testing::HttpReply{});
  }

  // openssl cms -verify over the detached content, trusting the given chains.
  testing::CommandResult opensslVerify(const std::string& sgn, const std::string& content,
                                       const std::vector<const testing::Chain*>& chains) {
    testing::writeFileBytes(dir_.file("doc.sgn"), sgn);
    testing::writeFileBytes(dir_.file("content.xml"), content);
    std::string ca;
    for (const auto* c : chains) ca += c->root.certPem() + c->intermediate.certPem();
    testing::writeFileBytes(dir_.file("ca.pem"), ca);
    return testing::runCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                dir_.file("doc.sgn"), "-content", dir_.file("content.xml"),
                                "-CAfile", dir_.file("ca.pem"), "-purpose", "any", "-out",
                                "/dev/null"});
  }

  static inline const testing::SoftHsmToken* token_ = nullptr;
  static inline const testing::SoftHsmToken* ecToken_ = nullptr;
  static inline std::shared_ptr<cards::ReaderAggregator> agg_;
  static inline std::unique_ptr<testing::TestServer> server_;
  static inline std::unique_ptr<testing::Chain> other_;
  testing::ScopedTempDir dir_;
};

TEST_F(SignEndpointsSoftHsm, SingleSignatureAndAParallelOneVerify) {
  const std::string content = "<?xml version=\"1.0\"?><icerik>Dokel belgesi çğıöşü</icerik>\r\n";
  auto reply = post("/api/sign", {{"contentXmlBase64", base64Encode(content)},
                                  {"slotId", token_->slotId},
                                  {"pin", token_->userPin}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto body = json::parse(reply.body);
  EXPECT_EQ(body["certificateSubject"], "SERIALNUMBER=12345678901,CN=Test Signer,C=TR");
  auto sgn = base64Decode(body["sgnBase64"].get<std::string>());
  ASSERT_TRUE(sgn);
  auto verified = opensslVerify(*sgn, content, {&token_->chain});
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  EXPECT_NE(opensslVerify(*sgn, content + " ", {&token_->chain}).exitCode, 0);

  // Someone else signed first; the card's signature goes beside theirs.
  testing::KeySigner earlier(other_->signer.key);
  auto existing = testing::signContent(other_->signer.cert.get(), earlier, "", content);
  ASSERT_TRUE(existing);
  reply = post("/api/sign", {{"contentXmlBase64", base64Encode(content)},
                             {"slotId", token_->slotId},
                             {"pin", token_->userPin},
                             {"existingSgnBase64", base64Encode(existing->SgnBytes)}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto both = base64Decode(json::parse(reply.body)["sgnBase64"].get<std::string>());
  ASSERT_TRUE(both);
  EXPECT_EQ(testing::verifiedSigners(*both, content, {&token_->chain, other_.get()}), 2);
  verified = opensslVerify(*both, content, {&token_->chain, other_.get()});
  EXPECT_EQ(verified.exitCode, 0) << verified.output;

  // The same file over changed content is refused before the card signs.
  reply = post("/api/sign", {{"contentXmlBase64", base64Encode(content + "<ek/>")},
                             {"slotId", token_->slotId},
                             {"pin", token_->userPin},
                             {"existingSgnBase64", base64Encode(*both)}});
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(json::parse(reply.body)["code"], "content_mismatch");
}

TEST_F(SignEndpointsSoftHsm, BatchItemsVerifyAndInvalidOnesKeepTheirPlace) {
  const std::vector<std::string> contents = {"<a>bir</a>", "<a>iki</a>"};
  json items = json::array();
  items.push_back({{"id", "1"}, {"contentXmlBase64", base64Encode(contents[0])}});
  items.push_back({{"id", "bos"}});
  items.push_back({{"id", "2"}, {"contentXmlBase64", base64Encode(contents[1])}});
  for (const testing::SoftHsmToken* token : {token_, ecToken_}) {
    SCOPED_TRACE(token->label);
    auto reply = post("/api/sign-batch",
                      {{"items", items}, {"slotId", token->slotId}, {"pin", token->userPin}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto results = json::parse(reply.body)["results"];
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1], (json{{"id", "bos"}, {"error", "contentXmlBase64 zorunludur."}}));
    for (int i : {0, 2}) {
      EXPECT_FALSE(results[i].contains("error"));
      auto sgn = base64Decode(results[i]["sgnBase64"].get<std::string>());
      ASSERT_TRUE(sgn);
      auto verified = opensslVerify(*sgn, contents[i / 2], {&token->chain});
      EXPECT_EQ(verified.exitCode, 0) << verified.output;
    }
  }
}

// Whether every SignerInfo's signature verifies under one of keys over its signed attributes as
// signed (the SET tag in place of [0]): pure EdDSA for an Ed25519 key, with SHA-256 otherwise.
bool signaturesVerify(const std::string& sgn, const std::vector<EVP_PKEY*>& keys) {
  auto file = cades::parseSignedDataShallow(sgn);
  if (!file) return false;
  for (const cades::RawElement& raw : file->signerInfos) {
    auto signerInfo = cades::decodeSignerInfo(raw.bytes);
    if (!signerInfo || !signerInfo->SignedAttrs) return false;
    std::string signedBytes(signerInfo->SignedAttrs->bytes);
    signedBytes[0] = '\x31';
    const bool verified = std::any_of(keys.begin(), keys.end(), [&](EVP_PKEY* key) {
      const EVP_MD* md = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
      EvpMdCtxPtr ctx(EVP_MD_CTX_new());
      return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1 &&
             EVP_DigestVerify(ctx.get(),
                              reinterpret_cast<const unsigned char*>(signerInfo->Signature.data()),
                              signerInfo->Signature.size(),
                              reinterpret_cast<const unsigned char*>(signedBytes.data()),
                              signedBytes.size()) == 1;
    });
    if (!verified) return false;
  }
  return !file->signerInfos.empty();
}

// An Ed25519 card makes the pure EdDSA signature over the encoded signed attributes (CKM_EDDSA),
// alone and beside an RSA signer. (OpenSSL 3.0's cms command cannot verify Ed25519 signers, so
// the signature values are checked directly.)
TEST_F(SignEndpointsSoftHsm, Ed25519CardSignsTheSignedAttributesThemselves) {
  const testing::SoftHsmToken& ed = testing::sharedEd25519SoftHsmToken();
  const std::string content = "<icerik>Ed25519 kart</icerik>";
  const std::string alone = signOverHttp(ed, content);
  ASSERT_FALSE(alone.empty());
  EXPECT_NE(alone.find(cades::oid::kEd25519), std::string::npos);
  EXPECT_TRUE(signaturesVerify(alone, {ed.chain.signer.key.get()}));
  EXPECT_FALSE(signaturesVerify(alone, {other_->signer.key.get()}));

  testing::KeySigner earlier(other_->signer.key);
  auto existing = testing::signContent(other_->signer.cert.get(), earlier, "", content);
  ASSERT_TRUE(existing);
  const std::string both = signOverHttp(ed, content, existing->SgnBytes);
  ASSERT_FALSE(both.empty());
  auto parsed = cades::parseSignedDataShallow(both);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->signerInfos.size(), 2u);
  EXPECT_EQ(parsed->signerInfos[0].bytes,
            cades::parseSignedDataShallow(existing->SgnBytes)->signerInfos[0].bytes);
  EXPECT_TRUE(signaturesVerify(both, {ed.chain.signer.key.get(), other_->signer.key.get()}));
}

// An EC P-256 card signs with ECDSA; its file verifies alone, an RSA card's signature can be
// appended to it and it can be appended to an RSA card's file. Each file carries the EC card's
// certificate exactly as the token stores it (an encoding OpenSSL would write differently) and
// hashes those bytes in its signing-certificate attribute.
TEST_F(SignEndpointsSoftHsm, EcCardSignsAloneAndBesideAnRsaCard) {
  const std::string content = "<?xml version=\"1.0\"?><icerik>EC kart ile imza</icerik>";
  const std::string certHash = cades::encodeOctetString(*cades::sha256(ecToken_->certificateValue));
  auto carriesTheCardsCertificate = [&](const std::string& sgn) {
    EXPECT_NE(sgn.find(ecToken_->certificateValue), std::string::npos);
    EXPECT_EQ(sgn.find(ecToken_->chain.signer.certDer()), std::string::npos);
    EXPECT_NE(sgn.find(certHash), std::string::npos);
  };
  const std::vector<const testing::Chain*> both = {&token_->chain, &ecToken_->chain};

  const std::string alone = signOverHttp(*ecToken_, content);
  ASSERT_FALSE(alone.empty());
  carriesTheCardsCertificate(alone);
  EXPECT_NE(alone.find(cades::oid::kEcdsaWithSha256), std::string::npos);
  auto verified = opensslVerify(alone, content, {&ecToken_->chain});
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  EXPECT_NE(opensslVerify(alone, content + " ", {&ecToken_->chain}).exitCode, 0);

  struct Case {
    const char* name;
    const testing::SoftHsmToken* first;
    const testing::SoftHsmToken* second;
  };
  for (const Case& c :
       {Case{"EC beside RSA", token_, ecToken_}, Case{"RSA beside EC", ecToken_, token_}}) {
    SCOPED_TRACE(c.name);
    const std::string first = signOverHttp(*c.first, content);
    const std::string appended = signOverHttp(*c.second, content, first);
    ASSERT_FALSE(appended.empty());
    carriesTheCardsCertificate(appended);
    EXPECT_EQ(testing::verifiedSigners(appended, content, both), 2);
    verified = opensslVerify(appended, content, both);
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
  }
}

}  // namespace
}  // namespace dokel::api
