// The helper program against a card behind pcscd, read through OpenSC's module the way a user's
// machine has it: configured by path and registered with p11-kit under another name.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/helper_process.h"
#include "build_config.h"
#include "core/base64.h"
#include "fixtures/vcard/pcsc_rig.h"
#include "support/files.h"
#include "support/http_test_client.h"
#include "support/run_command.h"

namespace dokel::app {
namespace {

using nlohmann::json;
using testing::PcscRig;

class PcscCard : public HelperProcessTest {
 protected:
  void SetUp() override {
    rig_ = &PcscRig::shared();
    if (!rig_->skipReason().empty()) GTEST_SKIP() << rig_->skipReason();
    HelperProcessTest::SetUp();
    port_ = startServing();
    ASSERT_NE(port_, 0) << logText();
    ASSERT_TRUE(waitForReaders(1)) << logText();
    slotId_ = readers()[0]["slotId"].get<std::uint64_t>();
  }
  void TearDown() override {
    if (rig_ != nullptr && rig_->skipReason().empty()) rig_->unblockPin();
    HelperProcessTest::TearDown();
  }

  std::string settingsFor(int port) const override {
    json settings = {
        {"NuvariDokelService", {{"Port", port}, {"Pkcs11LibPaths", {rig_->openscModule()}}}}};
    return settings.dump();
  }

  json call(const char* method, const char* path, const json& body = nullptr) {
    auto reply = dokel::testing::exchange(port_, method, path, {"Content-Type: application/json"},
                                          body.is_null() ? "" : body.dump());
    EXPECT_TRUE(reply.has_value()) << path;
    if (!reply) return nullptr;
    status_ = reply->status;
    return json::parse(reply->body, nullptr, false);
  }
  json readers() { return call("GET", "/api/readers"); }

  // pcscd and OpenSC notice a card within about a second; give up far later.
  bool waitForReaders(std::size_t count) {
    for (int i = 0; i < 2000; ++i) {
      json list = readers();
      if (list.is_array() && list.size() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  json signBody(const std::string& content, const std::string& pin) const {
    return {{"contentXmlBase64", base64Encode(content)}, {"slotId", slotId_}, {"pin", pin}};
  }
  json batchBody(int count, const std::string& pin) const {
    json items = json::array();
    for (int i = 0; i < count; ++i) {
      items.push_back(
          {{"id", "belge-" + std::to_string(i)}, {"contentXmlBase64", base64Encode(document(i))}});
    }
    return {{"items", items}, {"slotId", slotId_}, {"pin", pin}};
  }
  static std::string document(int i) {
    return "<?xml version=\"1.0\"?><icerik>Belge " + std::to_string(i) + "</icerik>";
  }

  // The openssl command line's verdict on a signature file over content, trusting the rig's CA.
  std::string verify(const std::string& sgnBase64, const std::string& content) {
    auto sgn = base64Decode(sgnBase64);
    if (!sgn) return "not Base64";
    dokel::testing::writeFileBytes(temp_.file("doc.sgn"), *sgn);
    dokel::testing::writeFileBytes(temp_.file("content.xml"), content);
    auto result = dokel::testing::runCommand(
        {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", temp_.file("doc.sgn"),
         "-content", temp_.file("content.xml"), "-CAfile", rig_->caPemPath(), "-purpose", "any",
         "-out", "/dev/null"});
    return result.exitCode == 0 ? "" : result.output;
  }

  PcscRig* rig_ = nullptr;
  int port_ = 0;
  int status_ = 0;
  std::uint64_t slotId_ = 0;
};

// The same module file configured by one name and registered with p11-kit by another is loaded
// once, so its card is one reader.
TEST_F(PcscCard, OneModuleFileUnderTwoNamesListsTheCardOnce) {
  ASSERT_NE(rig_->openscModule(), rig_->registeredModule());
  json list = readers();
  ASSERT_EQ(list.size(), 1u) << list.dump();
  EXPECT_EQ(list[0]["label"], rig_->label());
  EXPECT_EQ(list[0]["vendorId"], "custom-0");
  EXPECT_EQ(call("GET", "/api/status")["readerCount"], 1);

  json vendors = call("GET", "/api/vendors");
  int loaded = 0;
  for (const auto& vendor : vendors) {
    if (vendor.value("loaded", false)) {
      ++loaded;
      EXPECT_EQ(vendor["path"], rig_->openscModule());
    }
  }
  EXPECT_EQ(loaded, 1) << vendors.dump();
}

TEST_F(PcscCard, CertificateSignAndBatchWithOneLogin) {
  json cert = call("POST", "/api/certificate", {{"slotId", slotId_}});
  ASSERT_EQ(status_, 200) << cert.dump();
  EXPECT_NE(cert["subject"].get<std::string>().find("Dokel Rig Kart"), std::string::npos);

  json signedDoc = call("POST", "/api/sign", signBody(document(0), rig_->pin()));
  ASSERT_EQ(status_, 200) << signedDoc.dump();
  EXPECT_EQ(signedDoc["certificateSerial"], cert["serialNumber"]);
  EXPECT_EQ(verify(signedDoc["sgnBase64"], document(0)), "");

  const int loginsBefore = rig_->bridgeCount("pin ok");
  const int signingsBefore = rig_->bridgeCount("signed");
  json batch = call("POST", "/api/sign-batch", batchBody(50, rig_->pin()));
  ASSERT_EQ(status_, 200) << batch.dump();
  ASSERT_EQ(batch["results"].size(), 50u);
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const json& item = batch["results"][i];
    EXPECT_EQ(item["id"], "belge-" + std::to_string(i));
    ASSERT_TRUE(item.contains("sgnBase64")) << item.dump();
    EXPECT_EQ(verify(item["sgnBase64"], document(i)), "");
  }
  EXPECT_EQ(rig_->bridgeCount("pin ok") - loginsBefore, 1);
  EXPECT_EQ(rig_->bridgeCount("signed") - signingsBefore, 50);
}

// Far beyond the watcher's poll and pcscd's notice, so that a missing event fails the test
// instead of holding it to ctest's limit.
constexpr std::chrono::seconds kEventSafety{15};

TEST_F(PcscCard, PulledAndPutBackShowsInReadersAndEvents) {
  dokel::testing::TestConnection events(port_);
  ASSERT_TRUE(events.send(dokel::testing::rawRequest(
      port_, "GET", "/api/events", {"Origin: " + std::string(build::kEditorUrl)})));
  ASSERT_TRUE(events.waitFor("retry: 3000\n\n", kEventSafety)) << events.received();
  const std::string slot = "\"slotId\":" + std::to_string(slotId_);

  rig_->pull();
  ASSERT_TRUE(events.waitFor("\"type\":\"card_removed\"", kEventSafety))
      << events.received() << logText();
  EXPECT_NE(events.received().find(slot), std::string::npos) << events.received();
  ASSERT_TRUE(waitForReaders(0)) << logText();
  EXPECT_EQ(call("GET", "/api/status")["readerCount"], 0);

  rig_->insert();
  ASSERT_TRUE(events.waitFor("\"type\":\"card_inserted\"", kEventSafety))
      << events.received() << logText();
  ASSERT_TRUE(waitForReaders(1)) << logText();
  json list = readers();
  EXPECT_EQ(list[0]["label"], rig_->label());
  const std::string inserted = events.received().substr(events.received().find("card_inserted"));
  EXPECT_NE(inserted.find("\"slotId\":" + std::to_string(list[0]["slotId"].get<std::uint64_t>())),
            std::string::npos)
      << inserted;

  slotId_ = list[0]["slotId"].get<std::uint64_t>();
  json signedDoc = call("POST", "/api/sign", signBody(document(1), rig_->pin()));
  ASSERT_EQ(status_, 200) << signedDoc.dump();
  EXPECT_EQ(verify(signedDoc["sgnBase64"], document(1)), "");
}

// The card leaves the reader as it starts its sixth signature of the batch.
TEST_F(PcscCard, CardPulledDuringABatch) {
  rig_->pullAtSigning(5);
  json batch = call("POST", "/api/sign-batch", batchBody(20, rig_->pin()));
  ASSERT_EQ(status_, 200) << batch.dump();
  ASSERT_EQ(batch["results"].size(), 20u);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const json& item = batch["results"][i];
    if (i < 5) {
      ASSERT_TRUE(item.contains("sgnBase64")) << item.dump();
      EXPECT_EQ(verify(item["sgnBase64"], document(i)), "");
    } else {
      EXPECT_FALSE(item.contains("sgnBase64"));
      EXPECT_FALSE(item.value("error", "").empty()) << item.dump();
    }
  }
  EXPECT_NE(logText().find("Toplu imzada belge imzalanamadı"), std::string::npos) << logText();

  // Nothing of the broken session is left: the card back in, the next request signs. A hand takes
  // longer than pcscd's notice to put a card back; back at once, the card's new connection is
  // still being set up when OpenSC's old one sends its next command, and that fails.
  ASSERT_TRUE(waitForReaders(0)) << logText();
  rig_->insert();
  ASSERT_TRUE(waitForReaders(1)) << logText();
  slotId_ = readers()[0]["slotId"].get<std::uint64_t>();
  json signedDoc = call("POST", "/api/sign", signBody(document(2), rig_->pin()));
  ASSERT_EQ(status_, 200) << signedDoc.dump();
  EXPECT_EQ(verify(signedDoc["sgnBase64"], document(2)), "");
}

// The card counts wrong PINs down and then blocks; the helper passes on what the card says.
TEST_F(PcscCard, WrongPinsThenLocked) {
  std::vector<std::string> answers;
  for (int i = 0; i < 3; ++i) {
    json answer = call("POST", "/api/sign", signBody(document(3), "0000"));
    EXPECT_EQ(status_, 401);
    answers.push_back(answer.value("code", "") + " " + answer.value("pinStatus", ""));
  }
  // Two tries left is no warning yet; one is the last.
  EXPECT_EQ(answers, (std::vector<std::string>{"pin_incorrect ", "pin_incorrect final_try",
                                               "pin_incorrect locked"}))
      << logText();
  EXPECT_EQ(rig_->bridgeCount("pin wrong"), 2);
  EXPECT_EQ(rig_->bridgeCount("pin blocked"), 1);
}

}  // namespace
}  // namespace dokel::app
