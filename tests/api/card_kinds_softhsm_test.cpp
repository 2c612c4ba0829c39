// Cards as users have them, on real SoftHSM2 tokens over HTTP, the signature files checked by the
// openssl command line: a key that wants the PIN at every signature, and cards that list a CA's
// or an authentication certificate before the signature certificate.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "api/certificate_handler.h"
#include "api/sign_batch_handler.h"
#include "api/sign_handler.h"
#include "api/softhsm_aggregator.h"
#include "cards/dn_text.h"
#include "cards/reader_aggregator.h"
#include "cards/slot_scan.h"
#include "core/base64.h"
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

class CardKindsSoftHsm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::findSoftHsmModule().empty()) return;
    tokens_ = &testing::sharedCardKindTokens();
    agg_ = testing::softHsmAggregator(tokens_->alwaysAuth);
    http::Router router;
    router.handle("/api/certificate", "POST", certificateHandler(agg_));
    router.handle("/api/sign", "POST", signHandler(agg_));
    router.handle("/api/sign-batch", "POST", signBatchHandler(agg_));
    server_ = std::make_unique<testing::TestServer>(router.handler());
  }
  static void TearDownTestSuite() {
    if (server_) (void)server_->server.shutdown(std::chrono::seconds(30));
    server_.reset();
    agg_.reset();
  }
  void SetUp() override {
    if (tokens_ == nullptr) GTEST_SKIP() << "SoftHSM2 is not installed";
  }

  static testing::HttpReply post(const char* path, const json& body) {
    auto reply = testing::exchange(server_->port, "POST", path, {"Content-Type: application/json"},
                                   body.dump());
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(testing::HttpReply{});
  }
  static json signBody(const testing::SoftHsmToken& token, const std::string& content,
                       const std::string& pin) {
    return {{"contentXmlBase64", base64Encode(content)}, {"slotId", token.slotId}, {"pin", pin}};
  }

  // openssl cms -verify of the detached signature over content, trusting token's chain.
  testing::CommandResult opensslVerify(const testing::SoftHsmToken& token, const std::string& sgn,
                                       const std::string& content) {
    testing::writeFileBytes(dir_.file("doc.sgn"), sgn);
    testing::writeFileBytes(dir_.file("content.xml"), content);
    testing::writeFileBytes(dir_.file("ca.pem"),
                            token.chain.root.certPem() + token.chain.intermediate.certPem());
    return testing::runCommand({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                dir_.file("doc.sgn"), "-content", dir_.file("content.xml"),
                                "-CAfile", dir_.file("ca.pem"), "-purpose", "any", "-out",
                                "/dev/null"});
  }
  void expectVerifies(const testing::SoftHsmToken& token, const std::string& sgnBase64,
                      const std::string& content) {
    auto sgn = base64Decode(sgnBase64);
    ASSERT_TRUE(sgn);
    auto verified = opensslVerify(token, *sgn, content);
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
  }

  static inline const testing::CardKindTokens* tokens_ = nullptr;
  static inline std::shared_ptr<cards::ReaderAggregator> agg_;
  static inline std::unique_ptr<testing::TestServer> server_;
  testing::ScopedTempDir dir_;
};

TEST_F(CardKindsSoftHsm, KeyThatWantsThePinAtEverySignatureSignsAloneAndInABatchOfFifty) {
  const testing::SoftHsmToken& token = tokens_->alwaysAuth;
  const std::string content = "<icerik>her imzada PIN</icerik>";
  auto reply = post("/api/sign", signBody(token, content, token.userPin));
  ASSERT_EQ(reply.status, 200) << reply.body;
  expectVerifies(token, json::parse(reply.body)["sgnBase64"], content);

  json items = json::array();
  for (int i = 0; i < 50; ++i) {
    items.push_back({{"id", std::to_string(i)},
                     {"contentXmlBase64", base64Encode("<a>" + std::to_string(i) + "</a>")}});
  }
  reply =
      post("/api/sign-batch", {{"slotId", token.slotId}, {"pin", token.userPin}, {"items", items}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto results = json::parse(reply.body)["results"];
  ASSERT_EQ(results.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(results[i].contains("error")) << results[i];
    expectVerifies(token, results[i]["sgnBase64"], "<a>" + std::to_string(i) + "</a>");
  }
}

TEST_F(CardKindsSoftHsm, WrongPinOnAKeyThatWantsThePinAtEverySignature) {
  const testing::SoftHsmToken& token = tokens_->alwaysAuth;
  auto reply = post("/api/sign", signBody(token, "<a/>", "000000"));
  EXPECT_EQ(reply.status, 401) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["code"], "pin_incorrect");

  reply = post("/api/sign-batch", {{"slotId", token.slotId},
                                   {"pin", "000000"},
                                   {"items",
                                    {{{"id", "a"}, {"contentXmlBase64", base64Encode("<a/>")}},
                                     {{"id", "b"}, {"contentXmlBase64", base64Encode("<b/>")}}}}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  for (const auto& r : json::parse(reply.body)["results"]) {
    EXPECT_FALSE(r.contains("sgnBase64"));
    EXPECT_TRUE(r["error"].get<std::string>().starts_with("Hatalı PIN.")) << r;
  }
  // The right PIN still signs: nothing was left locked or open.
  reply = post("/api/sign", signBody(token, "<a/>", token.userPin));
  EXPECT_EQ(reply.status, 200) << reply.body;
}

TEST_F(CardKindsSoftHsm, CardsListingOtherCertificatesFirstNameAndSignWithTheirOwn) {
  for (const testing::SoftHsmToken* token : {&tokens_->caFirst, &tokens_->twoCerts}) {
    SCOPED_TRACE(token->label);
    const std::string subject = cards::subjectText(token->chain.signer.cert.get());
    for (const std::string& pin : {std::string(), token->userPin}) {
      auto reply = post("/api/certificate", {{"slotId", token->slotId}, {"pin", pin}});
      ASSERT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(json::parse(reply.body)["subject"], subject);
    }

    const std::string content = "<icerik>" + token->label + "</icerik>";
    auto reply = post("/api/sign", signBody(*token, content, token->userPin));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json body = json::parse(reply.body);
    EXPECT_EQ(body["certificateSubject"], subject);
    expectVerifies(*token, body["sgnBase64"], content);

    // The card watcher reads the same certificate, for the expiry warnings.
    const auto& vendor = agg_->libs().front().vendor.ID;
    auto watched = cards::readSlotCertificate(*agg_, vendor, token->slotId);
    ASSERT_TRUE(watched.attempted);
    ASSERT_TRUE(watched.certificate) << watched.certificate.error().text();
    EXPECT_EQ(X509_cmp(watched.certificate->get(), token->chain.signer.cert.get()), 0);
  }
}

}  // namespace
}  // namespace dokel::api
