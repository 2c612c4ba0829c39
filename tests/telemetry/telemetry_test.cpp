#include "telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/version.h"
#include "platform/os_info.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "telemetry/post_telemetry.h"
#include "telemetry/report_receiver.h"

namespace dokel::telemetry {
namespace {

using namespace std::chrono;
using Codes = std::vector<std::string>;

struct Post {
  std::string url;
  std::string body;
  TimePoint at;
};

class TelemetryTest : public ::testing::Test {
 protected:
  // The clock, the rule and the delivery are the test's; the system's version is fixed.
  std::shared_ptr<Telemetry> make(bool realPost = false) {
    TelemetryCollaborators with;
    with.now = [this] { return now_; };
    if (!realPost) {
      with.post = [this](const std::string& url, const std::string& body) -> Status {
        posts_.push_back({url, body, now_});
        if (duringPost_) duringPost_();
        if (refuse_) return fail("telemetry status 503");
        return {};
      };
    }
    if (randomFails_) with.newInstallID = [] { return Result<std::string>(fail("getrandom: no")); };
    with.osVersion = [this] { return osVersion_; };
    return newTelemetry(
        path_, [this] { return allowed_; }, with);
  }

  testing::ScopedTempDir dir_;
  testing::ScopedEnv tz_{"TZ", "UTC"};
  testing::ScopedEnv noUrl_{kTelemetryUrlVariable, nullptr};
  testing::LogCapture log_;
  std::string path_ = dir_.file("state/telemetry.json");
  TimePoint now_ = sys_days(2025y / 3 / 5) + 9h;
  bool allowed_ = true;
  bool refuse_ = false;
  bool randomFails_ = false;
  std::string osVersion_ = "6.1.0-28-amd64";
  std::function<void()> duringPost_;
  std::vector<Post> posts_;
};

TEST_F(TelemetryTest, FirstStartMakesTheInstallIdEvenBeforeConsentAndKeepsIt) {
  allowed_ = false;
  auto first = make();
  const std::string text = testing::fileBytes(path_);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"installId":"[0-9a-f]{32}",)"
                                                R"("lastSentAt":"0001-01-01T00:00:00Z",)"
                                                R"("signAttempts":0,"signSuccesses":0,)"
                                                R"("errorCodes":null\})")))
      << text;

  auto again = make();
  EXPECT_EQ(again->state().InstallID, first->state().InstallID);
  EXPECT_EQ(testing::fileBytes(path_), text);
}

TEST_F(TelemetryTest, WithoutRandomBytesTheIdStaysEmptyAndNothingIsSaved) {
  randomFails_ = true;
  auto t = make();
  EXPECT_EQ(t->state().InstallID, "");
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(TelemetryTest, NothingIsCountedOrSentWhileTheRuleSaysNo) {
  auto t = make();
  const std::string before = testing::fileBytes(path_);
  allowed_ = false;
  t->recordSign(1, 1, "");
  t->recordSign(10, 0, "pin_incorrect");
  t->sendIfDue();
  EXPECT_EQ(t->state().SignAttempts, 0);
  EXPECT_TRUE(t->state().ErrorCodes.empty());
  EXPECT_TRUE(posts_.empty());
  EXPECT_EQ(testing::fileBytes(path_), before);

  allowed_ = true;
  t->recordSign(0, 0, "no_token");  // no attempt, nothing to count
  EXPECT_TRUE(t->state().ErrorCodes.empty());
  t->recordSign(10, 0, "pin_incorrect");
  EXPECT_EQ(t->state().SignAttempts, 10);
  EXPECT_EQ(t->state().SignSuccesses, 0);
  EXPECT_EQ(t->state().ErrorCodes, Codes{"pin_incorrect"});
}

TEST_F(TelemetryTest, ErrorCodesAreDistinctOldestFirstAndTheLastFiveStay) {
  struct Case {
    Codes recorded;
    Codes kept;
  };
  const Case cases[] = {
      {{"pin_incorrect", "no_token", "pin_incorrect"}, {"no_token", "pin_incorrect"}},
      {{"a", "b", "c", "d", "e", "f"}, {"b", "c", "d", "e", "f"}},
      {{"a", "b", "c", "d", "e", "a"}, {"b", "c", "d", "e", "a"}},
      {{"", "no_token", ""}, {"no_token"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path_);
    auto t = make();
    for (const auto& code : c.recorded) t->recordSign(1, code.empty() ? 1 : 0, code);
    EXPECT_EQ(t->state().ErrorCodes, c.kept);
    EXPECT_EQ(t->state().SignAttempts, static_cast<std::int64_t>(c.recorded.size()));
    // What was saved is what a restart reads.
    EXPECT_EQ(make()->state().ErrorCodes, c.kept);
  }
}

TEST_F(TelemetryTest, AStateFileWithAWrongMemberKeepsTheRestAndTheTime) {
  std::filesystem::create_directories(dir_.file("state"));
  std::ofstream(path_) << R"({"installId":"00112233445566778899aabbccddeeff",)"
                          R"("lastSentAt":"2025-03-05T10:30:00.25+03:00","signAttempts":"7",)"
                          R"("signSuccesses":4,"errorCodes":["no_token"]})";
  auto t = make();
  const TelemetryState s = t->state();
  EXPECT_EQ(s.InstallID, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(s.LastSentAt, TimePoint(sys_days(2025y / 3 / 5) + 7h + 30min + 250ms));
  EXPECT_EQ(s.SignAttempts, 0);
  EXPECT_EQ(s.SignSuccesses, 4);
  EXPECT_EQ(s.ErrorCodes, Codes{"no_token"});
  auto entries = log_.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().UserMessage, "Durum dosyası okunamadı");
}

TEST_F(TelemetryTest, TheReportCarriesItsMembersInOrderAndNoNulls) {
  struct Case {
    bool withId;
    std::vector<std::string> vendors;
    Codes codes;
    std::string osVersion;
    std::string expectedTail;  // after "os_version"
  };
  const std::string platformPart =
      std::string(R"("os":")") + platform::osName() + R"(","os_version":")";
  const std::string arch = std::string(R"(","arch":")") + platform::archName() + R"(",)";
  const Case cases[] = {
      {true,
       {},
       {},
       "6.1.0-28-amd64",
       "6.1.0-28-amd64" + arch +
           R"("detected_vendors":[],"sign_attempts_24h":0,"sign_success_24h":0,"last_error_codes":[]})"},
      {false,
       {"akis", "custom"},
       {"no_token", "pin_incorrect"},
       "10.0.19045 (Build#1)<b>&",
       "10.0.19045 Build1b" + arch +
           R"("detected_vendors":["akis","custom"],"sign_attempts_24h":2,"sign_success_24h":0,)"
           R"("last_error_codes":["no_token","pin_incorrect"]})"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path_);
    randomFails_ = !c.withId;
    osVersion_ = c.osVersion;
    posts_.clear();
    auto t = make();
    for (const auto& code : c.codes) t->recordSign(1, 0, code);
    t->installVendors([&] { return c.vendors; });
    t->sendIfDue();
    ASSERT_EQ(posts_.size(), 1u);
    const std::string head =
        c.withId ? R"({"install_id":")" + t->state().InstallID + R"(",)" : std::string("{");
    EXPECT_EQ(posts_[0].body, head + R"("helper_version":")" + std::string(kVersion) + R"(",)" +
                                  platformPart + c.expectedTail);
  }
}

TEST_F(TelemetryTest, ARefusedReportKeepsEverythingAndAnAcceptedOneStartsTheNextDay) {
  testing::ReportReceiver receiver;
  testing::ScopedEnv url(kTelemetryUrlVariable, receiver.url().c_str());
  auto t = make(/*realPost=*/true);
  t->recordSign(3, 2, "no_token");
  const TelemetryState before = t->state();
  const std::string fileBefore = testing::fileBytes(path_);

  receiver.answerWith(500);
  t->sendIfDue();
  ASSERT_EQ(receiver.reports().size(), 1u);
  EXPECT_EQ(testing::fileBytes(path_), fileBefore);
  auto entries = log_.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().Level, "debug");
  EXPECT_EQ(entries.back().Category, "general");
  EXPECT_EQ(entries.back().UserMessage, "Kullanım istatistiği gönderilemedi");
  EXPECT_EQ(entries.back().Technical, "telemetry status 500");

  // The next hourly check tries again; 200 with a long answer is accepted.
  now_ += 1h;
  receiver.answerWith(200);
  t->sendIfDue();
  auto reports = receiver.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].method, "POST");
  EXPECT_EQ(reports[1].target, "/api?action=HELPER_TELEMETRY");
  EXPECT_EQ(reports[1].contentType, "application/json");
  EXPECT_EQ(reports[1].userAgent, std::string("NuvariDokelHelper/") + kVersion);
  EXPECT_EQ(reports[1].body, reports[0].body);
  const TelemetryState after = t->state();
  EXPECT_EQ(after.LastSentAt, now_);
  EXPECT_EQ(after.SignAttempts, 0);
  EXPECT_EQ(after.SignSuccesses, 0);
  EXPECT_TRUE(after.ErrorCodes.empty());
  EXPECT_EQ(after.InstallID, before.InstallID);
  EXPECT_NE(testing::fileBytes(path_).find(R"("lastSentAt":"2025-03-05T10:00:00Z")"),
            std::string::npos);

  // The daily rhythm, also across a restart.
  auto restarted = make(true);
  for (auto [step, sent] : {std::pair{23h + 59min, 2u}, std::pair{1min, 3u}}) {
    now_ += step;
    restarted->sendIfDue();
    EXPECT_EQ(receiver.reports().size(), sent);
  }
}

TEST_F(TelemetryTest, WhatArrivesWhileAReportTravelsStaysForTheNextOne) {
  auto t = make();
  t->recordSign(3, 2, "no_token");
  t->recordSign(0, 0, "");
  duringPost_ = [&] {
    t->recordSign(1, 1, "");
    t->recordSign(1, 0, "pin_incorrect");
  };
  t->sendIfDue();
  ASSERT_EQ(posts_.size(), 1u);
  TelemetryState s = t->state();
  EXPECT_EQ(s.SignAttempts, 2);
  EXPECT_EQ(s.SignSuccesses, 1);
  EXPECT_EQ(s.ErrorCodes, Codes{"pin_incorrect"});

  // Counts cleared while the report travels do not go below zero.
  now_ += 24h;
  duringPost_ = [&] { t->clearCounts(); };
  t->sendIfDue();
  s = t->state();
  EXPECT_EQ(s.SignAttempts, 0);
  EXPECT_EQ(s.SignSuccesses, 0);
  EXPECT_TRUE(s.ErrorCodes.empty());
}

TEST_F(TelemetryTest, TheScheduleChecksAfterTenMinutesThenHourlyAndSendsOncePerDay) {
  auto t = make();
  std::vector<milliseconds> waits;
  t->run([] { return std::vector<std::string>{"akis"}; },
         [&](milliseconds delay) {
           waits.push_back(delay);
           now_ += delay;
           return waits.size() < 27;
         });
  ASSERT_EQ(waits.size(), 27u);
  EXPECT_EQ(waits[0], 10min);
  for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(waits[i], 1h) << i;
  // Due at once on the first check (never sent before), then 24 hourly checks later.
  ASSERT_EQ(posts_.size(), 2u);
  const TimePoint start = sys_days(2025y / 3 / 5) + 9h;
  EXPECT_EQ(posts_[0].at, start + 10min);
  EXPECT_EQ(posts_[1].at, start + 10min + 24h);
  EXPECT_NE(posts_[0].body.find(R"("detected_vendors":["akis"])"), std::string::npos);

  // A schedule stopped during the first wait never checks.
  posts_.clear();
  std::filesystem::remove(path_);
  make()->run({}, [](milliseconds) { return false; });
  EXPECT_TRUE(posts_.empty());
}

TEST_F(TelemetryTest, TheUrlVariableIsReadAtEveryReport) {
  refuse_ = true;  // every report stays due
  auto t = make();
  t->sendIfDue();
  {
    testing::ScopedEnv url(kTelemetryUrlVariable, "http://127.0.0.1:9/x");
    t->sendIfDue();
  }
  {
    testing::ScopedEnv url(kTelemetryUrlVariable, "");
    t->sendIfDue();
  }
  ASSERT_EQ(posts_.size(), 3u);
  EXPECT_EQ(posts_[0].url, defaultTelemetryURL());
  EXPECT_EQ(posts_[1].url, "http://127.0.0.1:9/x");
  EXPECT_EQ(posts_[2].url, defaultTelemetryURL());
  EXPECT_TRUE(defaultTelemetryURL().starts_with("https://"));
  EXPECT_TRUE(defaultTelemetryURL().ends_with("/api?action=HELPER_TELEMETRY"));
}

}  // namespace
}  // namespace dokel::telemetry
