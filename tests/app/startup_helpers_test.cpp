#include "app/startup_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"

namespace dokel::app {
namespace {

// Every step of the greeting noted in order; notify and openURL fail when told to.
struct Recorder {
  std::vector<std::string> steps;
  bool firstRun = false, notifyFails = false, openFails = false, withNotice = false;

  StartupHelpers helpers() {
    StartupHelpers h;
    h.statusPageUrl = "https://editor.example/helper-durumu";
    h.isFirstRun = [this] { return firstRun; };
    h.notify = [this](const std::string& title, const std::string& message) -> Status {
      steps.push_back("notify " + title + " / " + message);
      if (notifyFails) return fail("no notification server");
      return {};
    };
    h.openURL = [this](const std::string& url) -> Status {
      steps.push_back("open " + url);
      if (openFails) return fail("xdg-open: No such file or directory");
      return {};
    };
    h.wait = [this](std::chrono::milliseconds d) {
      steps.push_back("wait " + std::to_string(d.count()));
    };
    if (withNotice) h.telemetryNotice = [this] { steps.push_back("telemetry notice"); };
    return h;
  }
};

std::vector<std::string> logLines(const testing::LogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& e : log.entries()) {
    lines.push_back(std::string(e.Level) + " " + std::string(e.Category) + " " + e.UserMessage +
                    (e.Technical.empty() ? "" : " | " + e.Technical));
  }
  return lines;
}

const std::string kInstalled =
    "notify Nuvari DOKEL Helper kuruldu / Tarayıcıda ayarlar sayfası açılıyor. Kart sürücülerini "
    "kontrol et.";
const std::string kActive =
    "notify Nuvari DOKEL Helper aktif / Saat yanındaki ikon üzerinden ayarlara ulaşabilirsin.";

TEST(StartupHelpersTest, FirstStartNotifiesThenOpensTheStatusPageLaterStartsOnlyNotify) {
  struct Case {
    const char* name;
    bool firstRun, notifyFails, openFails, withNotice;
    std::vector<std::string> steps, log;
  } cases[] = {
      {"first start",
       true,
       false,
       false,
       true,
       {"wait 500", kInstalled, "open https://editor.example/helper-durumu", "telemetry notice"},
       {"info startup İlk açılış algılandı, ayarlar sayfası açılıyor | "
        "url=https://editor.example/helper-durumu"}},
      {"first start, nothing works: the browser is still tried",
       true,
       true,
       true,
       false,
       {"wait 500", kInstalled, "open https://editor.example/helper-durumu"},
       {"info startup İlk açılış algılandı, ayarlar sayfası açılıyor | "
        "url=https://editor.example/helper-durumu",
        "warning ui Toast bildirimi gönderilemedi | no notification server",
        "warning ui İlk açılışta tarayıcı açılamadı | xdg-open: No such file or directory"}},
      {"later start", false, false, false, true, {"wait 500", kActive, "telemetry notice"}, {}},
      {"later start, no notification server",
       false,
       true,
       false,
       true,
       {"wait 500", kActive, "telemetry notice"},
       {"warning ui Toast bildirimi gönderilemedi | no notification server"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    Recorder r;
    r.firstRun = c.firstRun;
    r.notifyFails = c.notifyFails;
    r.openFails = c.openFails;
    r.withNotice = c.withNotice;
    runStartupHelpers(r.helpers());
    EXPECT_EQ(r.steps, c.steps);
    EXPECT_EQ(logLines(log), c.log);
  }
}

}  // namespace
}  // namespace dokel::app
