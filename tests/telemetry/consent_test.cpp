#include "telemetry/consent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/api_error.h"
#include "state/firstrun.h"
#include "state/prefs.h"
#include "state/statefile.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "telemetry/process_telemetry.h"

namespace dokel::telemetry {
namespace {

using namespace std::chrono;

// A fresh state directory with the process's preferences store and telemetry object on it, as
// start-up leaves them.
class ConsentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs_ = std::make_shared<state::PrefsStore>(state::stateFilePath("settings.json"));
    TelemetryCollaborators with;
    with.now = [] { return TimePoint(sys_days(2025y / 3 / 5) + 9h); };
    with.post = [this](const std::string&, const std::string&) -> Status {
      ++posts_;
      return {};
    };
    telemetry_ = newTelemetry(
        state::stateFilePath("telemetry.json"), [this] { return telemetryAllowed(prefs_.get()); },
        with);
  }
  TelemetryState counts() const { return telemetry_->state(); }
  // The signing hook over this object, as start-up installs it.
  void recordSigns(int attempts, int successes, const Error* failure) {
    telemetry::recordSigns(telemetry_.get(), attempts, successes, failure);
  }
  void setTelemetryEnabled(bool on) {
    telemetry::setTelemetryEnabled(prefs_.get(), telemetry_.get(), on);
  }

  testing::ScopedTempDir dir_;
  testing::ScopedEnv localAppData_{"LOCALAPPDATA", dir_.path().c_str()};
  testing::ScopedEnv tz_{"TZ", "UTC"};
  testing::LogCapture log_;
  int posts_ = 0;
  std::shared_ptr<state::PrefsStore> prefs_;
  std::shared_ptr<Telemetry> telemetry_;
};

TEST_F(ConsentTest, TheNoticeIsShownOnceAndOnlyASuccessOpensTheCounting) {
  struct Case {
    const char* name;
    bool switchedOff;
    bool markerBefore;
    bool notifyFails;
    bool notifyCalled;
    bool markerAfter;
    // Shown, but possibly dropped unseen (Windows: the notifier ID is not registered).
    bool unreachable = false;
  };
  const Case cases[] = {
      {"first start", false, false, false, true, true},
      {"already shown", false, true, false, false, true},
      {"switched off", true, false, false, false, false},
      {"notification fails", false, false, true, true, false},
      {"shown but not reaching the user", false, false, false, true, false, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(telemetryNoticeMarkerPath());
    if (c.markerBefore) state::markOnce(telemetryNoticeMarkerPath());
    prefs_->update([&](state::UserPrefs& p) { p.TelemetryOff = c.switchedOff; });
    int calls = 0;
    std::string title, message;
    showTelemetryNotice(
        prefs_.get(),
        [&](const std::string& t, const std::string& m) -> Status {
          ++calls;
          title = t;
          message = m;
          if (c.notifyFails) return fail("dbus: no notification daemon");
          return {};
        },
        [&]() -> Status {
          if (c.unreachable) return fail("toast notifier id not registered");
          return {};
        });
    EXPECT_EQ(calls, c.notifyCalled ? 1 : 0) << c.name;
    EXPECT_EQ(telemetryNoticeShown(), c.markerAfter) << c.name;
    EXPECT_EQ(telemetryAllowed(prefs_.get()), c.markerAfter && !c.switchedOff) << c.name;
    if (calls == 1) {
      EXPECT_EQ(title, "Anonim kullanım istatistiği");
      EXPECT_EQ(message,
                "Günde bir kez sürüm, işletim sistemi, kart türü ve imza sayıları gönderilir; "
                "kişisel bilgi gönderilmez. Tray menüsünden kapatabilirsiniz.");
    }
    if (c.notifyFails || c.unreachable) {
      auto entries = log_.entries();
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back().Level, "warning");
      EXPECT_EQ(entries.back().Category, "ui");
      EXPECT_EQ(entries.back().UserMessage, "Kullanım istatistiği bildirimi gösterilemedi");
      EXPECT_EQ(entries.back().Technical, c.notifyFails ? "dbus: no notification daemon"
                                                        : "toast notifier id not registered");
    }
  }
}

TEST_F(ConsentTest, BeforeTheNoticeASigningIsNotCounted) {
  recordSigns(1, 1, nullptr);
  EXPECT_EQ(counts().SignAttempts, 0);
  state::markOnce(telemetryNoticeMarkerPath());
  recordSigns(1, 1, nullptr);
  EXPECT_EQ(counts().SignAttempts, 1);
}

TEST_F(ConsentTest, TheSigningHookTakesTheCodedErrorAnywhereInTheChain) {
  state::markOnce(telemetryNoticeMarkerPath());
  const Error coded = Error::wrap("sign: ", apierror::makeError("pin_incorrect", "PIN hatalı"));
  const Error deeper =
      Error::wrap("batch: ", Error::wrap("session: ", apierror::makeError("no_token", "Kart yok")));
  const Error plain("pkcs7 parse: truncated");
  recordSigns(1, 1, nullptr);
  recordSigns(1, 0, &plain);
  recordSigns(10, 0, &coded);  // a batch whose session refused the PIN
  recordSigns(1, 0, &deeper);
  const TelemetryState s = counts();
  EXPECT_EQ(s.SignAttempts, 13);
  EXPECT_EQ(s.SignSuccesses, 1);
  EXPECT_EQ(s.ErrorCodes, (std::vector<std::string>{"sign_failed", "pin_incorrect", "no_token"}));

  telemetry::recordSigns(nullptr, 1, 1, nullptr);  // nothing to count into, and no harm
}

TEST_F(ConsentTest, SwitchingOffClearsAtOnceKeepsTheIdentityAndStopsEverything) {
  state::markOnce(telemetryNoticeMarkerPath());
  auto t = telemetry_;
  recordSigns(2, 1, nullptr);
  t->markSent(*t->duePayload());  // a report went out: lastSentAt is set
  const Error coded = apierror::makeError("no_token", "Kart yok");
  recordSigns(4, 1, &coded);
  const TelemetryState before = counts();

  setTelemetryEnabled(false);
  const TelemetryState off = counts();
  EXPECT_EQ(off.SignAttempts, 0);
  EXPECT_EQ(off.SignSuccesses, 0);
  EXPECT_TRUE(off.ErrorCodes.empty());
  EXPECT_EQ(off.InstallID, before.InstallID);
  EXPECT_EQ(off.LastSentAt, before.LastSentAt);
  EXPECT_NE(testing::fileBytes(state::stateFilePath("telemetry.json"))
                .find(R"("signAttempts":0,"signSuccesses":0,"errorCodes":null)"),
            std::string::npos);
  EXPECT_EQ(testing::fileBytes(state::stateFilePath("settings.json")),
            R"({"telemetryOff":true,"shellMenuOff":false})");
  EXPECT_FALSE(telemetryEnabledSetting(prefs_.get()));
  auto entries = log_.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().Level, "info");
  EXPECT_EQ(entries.back().Category, "ui");
  EXPECT_EQ(entries.back().UserMessage, "Anonim kullanım istatistiği ayarı değişti");
  EXPECT_EQ(entries.back().Technical, "enabled=false");

  recordSigns(1, 1, nullptr);
  EXPECT_EQ(counts().SignAttempts, 0);
  t->sendIfDue();
  EXPECT_EQ(posts_, 0);

  setTelemetryEnabled(true);
  EXPECT_EQ(log_.entries().back().Technical, "enabled=true");
  recordSigns(1, 1, nullptr);
  EXPECT_EQ(counts().SignAttempts, 1);

  // Switching on does not stand in for the notice.
  std::filesystem::remove(telemetryNoticeMarkerPath());
  EXPECT_TRUE(telemetryEnabledSetting(prefs_.get()));
  EXPECT_FALSE(telemetryAllowed(prefs_.get()));
}

}  // namespace
}  // namespace dokel::telemetry
