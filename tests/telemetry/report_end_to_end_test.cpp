#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/start_server.h"
#include "core/base64.h"
#include "fixtures/softhsm/softhsm_token.h"
#include "state/firstrun.h"
#include "state/prefs.h"
#include "state/user_state.h"
#include "support/http_test_client.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "telemetry/consent.h"
#include "telemetry/post_telemetry.h"
#include "telemetry/process_telemetry.h"
#include "telemetry/report_receiver.h"

namespace dokel::telemetry {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The service's own start-up order: user state (telemetry included) and the signing hook, then
// the server; a user who has seen the notice; the report endpoint named by the variable.
TEST(ReportEndToEndTest, ASigningThroughTheApiArrivesCountedAndAnonymous) {
  if (testing::findSoftHsmModule().empty()) GTEST_SKIP() << "SoftHSM2 is not installed";
  const testing::SoftHsmToken& token = testing::sharedSoftHsmToken();

  testing::ScopedTempDir home;
  testing::ScopedEnv localAppData("LOCALAPPDATA", home.path().c_str());
  testing::ReportReceiver receiver;
  testing::ScopedEnv url(kTelemetryUrlVariable, receiver.url().c_str());
  ASSERT_TRUE(state::markOnce(telemetryNoticeMarkerPath()));

  auto services = std::make_shared<app::Services>();
  services->loadUserState();
  state::Config config;
  config.Port = 0;
  config.Pkcs11LibPaths = {token.modulePath};
  config.AllowedOrigins = {"http://localhost:4200"};
  auto started = app::startServer(config, services);
  ASSERT_TRUE(started) << started.error().text();
  const int port = std::stoi(started->address.substr(started->address.find(':') + 1));

  auto sign = [&](const std::string& pin) {
    json body = {{"contentXmlBase64", base64Encode("<icerik>Gizli belge</icerik>")},
                 {"slotId", token.slotId},
                 {"pin", pin}};
    auto reply = testing::exchange(port, "POST", "/api/sign", {"Content-Type: application/json"},
                                   body.dump());
    EXPECT_TRUE(reply);
    return reply.value_or(testing::HttpReply{});
  };
  auto signed_ = sign(token.userPin);
  ASSERT_EQ(signed_.status, 200) << signed_.body;
  const json answer = json::parse(signed_.body);
  EXPECT_EQ(sign("000000").status, 401);

  auto t = services->telemetry();
  ASSERT_TRUE(t);
  t->installVendors([agg = started->aggregator] { return agg->loadedVendorIDs(); });
  t->sendIfDue();
  EXPECT_TRUE(started->server->shutdown(5s));

  auto reports = receiver.reports();
  ASSERT_EQ(reports.size(), 1u);
  const std::string& body = reports[0].body;
  const auto report = nlohmann::ordered_json::parse(body);
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"install_id", "helper_version", "os", "os_version",
                                            "arch", "detected_vendors", "sign_attempts_24h",
                                            "sign_success_24h", "last_error_codes"}));
  EXPECT_EQ(report["sign_attempts_24h"], 2);
  EXPECT_EQ(report["sign_success_24h"], 1);
  EXPECT_EQ(report["last_error_codes"], json::array({"pin_incorrect"}));
  EXPECT_EQ(report["detected_vendors"], json::array({"custom"}));  // a configured module path

  for (const std::string& personal :
       {answer["certificateSubject"].get<std::string>(),
        answer["certificateSerial"].get<std::string>(), std::string("Test Signer"), token.label,
        token.userPin, token.modulePath, std::string("Gizli"),
        base64Encode("<icerik>Gizli belge</icerik>")}) {
    EXPECT_EQ(body.find(personal), std::string::npos) << personal;
  }
  EXPECT_EQ(body.find('/'), std::string::npos) << "no path of any kind: " << body;

  // Accepted: the counts start again.
  const TelemetryState after = t->state();
  EXPECT_EQ(after.SignAttempts, 0);
  EXPECT_TRUE(after.ErrorCodes.empty());
  EXPECT_TRUE(after.LastSentAt.has_value());
}

}  // namespace
}  // namespace dokel::telemetry
