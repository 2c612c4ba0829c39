// The query endpoints end to end: the HTTP server on an ephemeral port serving the handlers over
// an aggregator that has loaded SoftHSM2 with a token made by the fixture.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/certificate_handler.h"
#include "api/readers_handler.h"
#include "api/softhsm_aggregator.h"
#include "api/status_handler.h"
#include "api/ui_status_adapter.h"
#include "api/vendors_handler.h"
#include "cards/reader_aggregator.h"
#include "core/version.h"
#include "fixtures/softhsm/softhsm_token.h"
#include "http/router.h"
#include "support/http_test_client.h"
#include "support/http_test_server.h"

namespace dokel::api {
namespace {

using nlohmann::json;

class QueryEndpointsSoftHsm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::findSoftHsmModule().empty()) return;
    token_ = &testing::sharedSoftHsmToken();
    agg_ = testing::softHsmAggregator(*token_);
    http::Router router;
    router.handle("/api/readers", "GET", readersHandler(agg_));
    router.handle("/api/certificate", "POST", certificateHandler(agg_));
    router.handle("/api/status", "GET",
                  statusHandler(std::make_shared<UiStatusAdapter>(agg_, 31443)));
    router.handle("/api/vendors", "GET", vendorsHandler(agg_));
    server_ = std::make_unique<testing::TestServer>(router.handler());
  }
  static void TearDownTestSuite() {
    server_.reset();
    agg_.reset();
  }
  void SetUp() override {
    if (token_ == nullptr) GTEST_SKIP() << "SoftHSM2 is not installed";
  }

  static testing::HttpReply request(const char* method, const char* path,
                                    const std::string& body = {},
                                    const char* contentType = "application/json") {
    auto reply = testing::exchange(server_->port, method, path,
                                   {std::string("Content-Type: ") + contentType}, body);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(testing::HttpReply{});
  }
  static std::string certificateBody(std::uint64_t slot, const std::string& pin) {
    json body = {{"slotId", slot}};
    if (!pin.empty()) body["pin"] = pin;
    return body.dump();
  }

  static inline const testing::SoftHsmToken* token_ = nullptr;
  static inline std::shared_ptr<cards::ReaderAggregator> agg_;
  static inline std::unique_ptr<testing::TestServer> server_;
};

TEST_F(QueryEndpointsSoftHsm, ReadersListTheToken) {
  auto reply = request("GET", "/api/readers");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  auto readers = json::parse(reply.body);
  // The fixture's three tokens, in SoftHSM2's order; it always offers one more slot with a fresh,
  // uninitialised token after the initialised ones: it holds a token, so it is listed as well.
  ASSERT_EQ(readers.size(), 4u) << reply.body;
  EXPECT_EQ(readers[3]["label"], "");
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < 3; ++i) labels.push_back(readers[i]["label"]);
  std::sort(labels.begin(), labels.end());
  ASSERT_EQ(labels,
            (std::vector<std::string>{testing::sharedEcSoftHsmToken().label,
                                      testing::sharedEd25519SoftHsmToken().label, token_->label}));
  const auto& r = *std::find_if(readers.begin(), readers.end(), [&](const json& reader) {
    return reader["label"] == token_->label;
  });
  EXPECT_EQ(r["slotId"], token_->slotId);
  EXPECT_EQ(r["label"], token_->label);
  EXPECT_EQ(r["hasToken"], true);
  EXPECT_EQ(r["vendorId"], "custom-0");
  EXPECT_EQ(r["vendorName"], "Özel: libsofthsm2.so");
  std::vector<std::string> keys;
  for (const auto& [key, value] : r.items()) keys.push_back(key);
  EXPECT_EQ(r["pinPad"], false);
  EXPECT_EQ(keys, (std::vector<std::string>{"hasToken", "label", "manufacturerId", "pinPad",
                                            "slotId", "vendorId", "vendorName"}));
  EXPECT_EQ(reply.body.find("{\"slotId\":"), 1u) << "slotId is written first";
}

TEST_F(QueryEndpointsSoftHsm, VendorsListTheCatalogueThenTheLoadedModule) {
  auto reply = request("GET", "/api/vendors");
  EXPECT_EQ(reply.status, 200);
  auto vendors = json::parse(reply.body);
  ASSERT_EQ(vendors.size(), 7u) << reply.body;
  const char* ids[] = {"akis", "safesign", "etoken", "siemens", "gemalto", "cardos"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(vendors[i]["id"], ids[i]);
    EXPECT_EQ(vendors[i]["loaded"], false);
    EXPECT_FALSE(vendors[i].contains("path"));
  }
  EXPECT_EQ(vendors[6]["id"], "custom-0");
  EXPECT_EQ(vendors[6]["path"], token_->modulePath);
  EXPECT_EQ(vendors[6]["loaded"], true);
}

TEST_F(QueryEndpointsSoftHsm, CertificateWithAndWithoutPin) {
  const std::string expected =
      "{\"slotId\":" + std::to_string(token_->slotId) +
      ",\"subject\":\"SERIALNUMBER=12345678901,CN=Test Signer,C=TR\","
      "\"issuer\":\"CN=Test Qualified Signing CA,O=Test Trust Services,C=TR\",";
  for (const std::string& pin : {std::string(), token_->userPin}) {
    auto reply = request("POST", "/api/certificate", certificateBody(token_->slotId, pin));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body.substr(0, expected.size()), expected);
    auto cert = json::parse(reply.body);
    EXPECT_EQ(cert["serialNumber"].get<std::string>().find_first_not_of("0123456789"),
              std::string::npos);
    EXPECT_EQ(cert["validFrom"].get<std::string>().size(), 20u);
    EXPECT_EQ(reply.body.back(), '\n');
  }
}

TEST_F(QueryEndpointsSoftHsm, CertificateErrors) {
  auto wrongPin = request("POST", "/api/certificate", certificateBody(token_->slotId, "000000"));
  EXPECT_EQ(wrongPin.status, 401);
  auto body = json::parse(wrongPin.body);
  EXPECT_EQ(body["code"], "pin_incorrect");
  // SoftHSM2 reports a wrong PIN entered since the last good login.
  EXPECT_EQ(body["pinStatus"], "count_low") << wrongPin.body;
  EXPECT_EQ(body["message"],
            "Hatalı PIN. Deneme hakkınız azaldı; kartınızın kilitlenmemesi için PIN'inizi "
            "dikkatle girin.");
  // A good login clears the counter again for the other tests.
  EXPECT_EQ(
      request("POST", "/api/certificate", certificateBody(token_->slotId, token_->userPin)).status,
      200);

  auto unknownSlot = request("POST", "/api/certificate", certificateBody(token_->slotId + 1, ""));
  EXPECT_EQ(unknownSlot.status, 404);
  EXPECT_EQ(unknownSlot.body,
            "{\"code\":\"no_token\",\"message\":\"Bu slot için kart okuyucu bulunamadı.\"}\n");

  auto form = request("POST", "/api/certificate", "slotId=1", "application/x-www-form-urlencoded");
  EXPECT_EQ(form.status, 400);
  EXPECT_EQ(form.body,
            "{\"code\":\"invalid_request\",\"message\":\"İstek JSON çözümlenemedi.\"}\n");

  EXPECT_EQ(request("GET", "/api/certificate").status, 405);
}

TEST_F(QueryEndpointsSoftHsm, StatusCountsModulesAndReaders) {
  const auto readers = json::parse(request("GET", "/api/readers").body);
  auto reply = request("GET", "/api/status");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"serviceRunning\":true,\"vendorsLoaded\":1,\"readerCount\":" +
                            std::to_string(readers.size()) + ",\"version\":\"" + kVersion +
                            "\",\"port\":31443}\n");
  EXPECT_EQ(request("POST", "/api/status").status, 405);
}

}  // namespace
}  // namespace dokel::api
