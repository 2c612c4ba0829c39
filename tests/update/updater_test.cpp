#include "update/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "build_config.h"
#include "core/json_read.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "update/update_job.h"
#include "update/update_test_support.h"

namespace dokel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPackage = "#!/bin/sh\necho new version\n";

std::vector<fs::path> updateDirs(const fs::path& tempDir) {
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(tempDir)) dirs.push_back(entry.path());
  return dirs;
}

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

struct Notice {
  std::string title, body;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.values[kManifestUrlVariable] = feed_.url("/feed/latest.json"); }

  // An updater over the feed server with recording collaborators; autoUpdate as in the
  // configuration file.
  // An empty copySelf copies the running test program for real.
  std::shared_ptr<Updater> make(std::string kind, std::optional<bool> autoUpdate = false,
                                std::function<Status(const std::string&)> copySelf = {}) {
    state::Config cfg;
    cfg.Port = 31999;
    cfg.AutoUpdate = autoUpdate;
    UpdaterOptions o;
    o.pubKeyHex = key_.publicKeyHex();
    o.kindFn = [kind] { return kind; };
    o.notifyFn = [this](const std::string& title, const std::string& body) {
      std::lock_guard lock(mu_);
      notices_.push_back({title, body});
    };
    o.env = &env_;
    o.tempDir = temp_.path().string();
    o.startProcess = [this](const std::string& program, const std::vector<std::string>& args) {
      std::lock_guard lock(mu_);
      started_.push_back(program);
      started_.insert(started_.end(), args.begin(), args.end());
      return startResult_;
    };
    o.copySelf = std::move(copySelf);
    o.exitForInstall = [this] { ++exits_; };
    o.startTask = [this](std::function<void()> task) { tasks_.push_back(std::move(task)); };
    o.wait = [this](std::chrono::steady_clock::duration d) {
      waits_.push_back(d);
      return true;
    };
    return newUpdater(cfg, std::move(o));
  }

  std::vector<Notice> notices() {
    std::lock_guard lock(mu_);
    return notices_;
  }

  testing::SigningKey key_;
  testing::FeedServer feed_;
  testing::FakeEnvironment env_;
  testing::ScopedTempDir temp_;
  testing::LogCapture log_;
  std::mutex mu_;
  std::vector<Notice> notices_;
  std::vector<std::string> started_;
  Status startResult_;
  int exits_ = 0;
  std::vector<std::function<void()>> tasks_;
  std::vector<std::chrono::steady_clock::duration> waits_;
};

TEST_F(UpdaterTest, NoNewerVersionIsUpToDateWithoutALatestVersion) {
  for (const char* version : {"1.0.6", "1.0.5", "1.0"}) {
    feed_.publish(key_, version, "linux-amd64-deb", kPackage);
    auto updater = make("linux-amd64-deb");
    EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Idle);
    updater->checkNow();
    auto snapshot = updater->updateSnapshot();
    EXPECT_EQ(snapshot.State, UpdateState::UpToDate) << version;
    EXPECT_EQ(snapshot.LatestVersion, "") << version;
  }
  EXPECT_EQ(feed_.count("/pkg"), 0);
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(updateDirs(temp_.path()).empty());
}

TEST_F(UpdaterTest, ManualKindOrMissingPackageNotifiesOncePerVersion) {
  std::string host = build::kEditorUrl;
  host = host.substr(host.find("://") + 3);
  for (const char* kind : {"manual", "windows-x64-msi"}) {
    notices_.clear();
    feed_.publish(key_, "1.0.7", "linux-amd64-deb", kPackage);
    auto updater = make(kind);
    updater->checkNow();
    EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Manual) << kind;
    EXPECT_EQ(updater->updateSnapshot().LatestVersion, "1.0.7") << kind;
    updater->checkNow();  // six hours later: the same version
    feed_.publish(key_, "1.0.8", "linux-amd64-deb", kPackage);
    updater->checkNow();
    auto seen = notices();
    ASSERT_EQ(seen.size(), 2u) << kind;
    EXPECT_EQ(seen[0].title, "Yeni sürüm var: 1.0.7");
    EXPECT_EQ(seen[0].body, host + "/indir adresinden güncelleyebilirsin.");
    EXPECT_EQ(seen[1].title, "Yeni sürüm var: 1.0.8");
  }
  EXPECT_EQ(feed_.count("/pkg"), 0);
}

TEST_F(UpdaterTest, DownloadsOnceIntoAPrivateDirectoryAndAgainWhenThePackageWentAway) {
  feed_.publish(key_, "1.0.7", "linux-amd64-deb", kPackage);
  auto updater = make("linux-amd64-deb", true);
  updater->checkNow();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Ready);
  EXPECT_EQ(updater->updateSnapshot().LatestVersion, "1.0.7");
  EXPECT_EQ(feed_.count("/feed/latest.json"), 1);
  EXPECT_EQ(feed_.count("/feed/latest.json.sig"), 1);

  auto dirs = updateDirs(temp_.path());
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_TRUE(dirs[0].filename().string().starts_with("nuvaridokel-update-"));
  EXPECT_EQ(modeOf(dirs[0]), 0700u);
  const fs::path package = dirs[0] / "pkg.deb";
  EXPECT_EQ(testing::fileBytes(package), kPackage);
  EXPECT_EQ(modeOf(package), 0644u);
  EXPECT_TRUE(log_.has("info|update|Güncelleme indirildi|version=1.0.7 kind=linux-amd64-deb"));
  // A system package is never installed by itself, even with automatic updates on.
  EXPECT_TRUE(started_.empty());
  auto seen = notices();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Yeni sürüm indirildi: 1.0.7");
  EXPECT_EQ(seen[0].body, "Saat yanındaki Nuvari DOKEL Helper menüsünden kurabilirsin.");

  updater->checkNow();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Ready);
  EXPECT_EQ(feed_.count("/pkg"), 1);
  EXPECT_EQ(notices().size(), 1u);

  fs::remove(package);
  updater->checkNow();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Ready);
  EXPECT_EQ(feed_.count("/pkg"), 2);
  EXPECT_EQ(notices().size(), 1u);  // still one notification for the version
}

TEST_F(UpdaterTest, FailedChecksEndInErrorWithTheirReasonAndWriteNothing) {
  testing::SigningKey other;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string logLine;
  } cases[] = {
      {"package with another digest",
       [&] {
         feed_.publish(key_, "1.0.7", "linux-amd64-deb", kPackage, "/feed/latest.json",
                       std::string(64, '0'));
       },
       "warning|update|Güncelleme indirilemedi|sha256 uyuşmuyor"},
      {"package missing",
       [&] {
         feed_.publish(key_, "1.0.7", "linux-amd64-deb", kPackage);
         feed_.put("/pkg", "gone", 404);
       },
       "warning|update|Güncelleme indirilemedi|indirme http 404"},
      {"manifest signed by another key",
       [&] { feed_.publish(other, "1.0.7", "linux-amd64-deb", kPackage); },
       "warning|update|Manifest alınamadı|manifest imzasi gecersiz"},
      {"signature missing",
       [&] {
         feed_.publish(key_, "1.0.7", "linux-amd64-deb", kPackage);
         feed_.put("/feed/latest.json.sig", "", 404);
       },
       "warning|update|Manifest alınamadı|" + feed_.url("/feed/latest.json.sig") + ": http 404"},
      {"manifest over 1 MiB",
       [&] {
         feed_.publish(key_, "1.0.7", "linux-amd64-deb", kPackage);
         // Signed whole, but only the first MiB is read.
         std::string big =
             R"({"schema":1,"version":"1.0.7","pad":")" + std::string(kManifestLimit, 'x') + "\"}";
         feed_.put("/feed/latest.json", big);
         feed_.put("/feed/latest.json.sig", key_.sign(big));
       },
       "warning|update|Manifest alınamadı|manifest imzasi gecersiz"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto updater = make("linux-amd64-deb");
    updater->checkNow();
    EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Error) << c.name;
    EXPECT_TRUE(log_.has(c.logLine)) << c.name << "\n" << ::testing::PrintToString(log_.lines());
    EXPECT_TRUE(updateDirs(temp_.path()).empty()) << c.name;
  }
  EXPECT_TRUE(notices().empty());
}

TEST_F(UpdaterTest, TheBuiltInPlaceholderKeyAcceptsNoManifest) {
  feed_.publish(key_, "1.0.7", "linux-amd64-deb", kPackage);
  auto updater = make("linux-amd64-deb");
  // The same updater with the key a default build carries.
  state::Config cfg;
  UpdaterOptions o;
  o.pubKeyHex = build::kUpdatePublicKeyHex;
  o.env = &env_;
  o.tempDir = temp_.path().string();
  o.kindFn = [] { return std::string("linux-amd64-deb"); };
  auto placeholder = newUpdater(cfg, std::move(o));
  placeholder->checkNow();
  EXPECT_EQ(placeholder->updateSnapshot().State, UpdateState::Error);
  EXPECT_TRUE(log_.has("warning|update|Manifest alınamadı|manifest imzasi gecersiz"));
  EXPECT_EQ(feed_.count("/pkg"), 0);
}

TEST_F(UpdaterTest, ASecondCheckDuringTheDownloadDoesNothing) {
  feed_.publish(key_, "1.0.7", "linux-amd64-deb", kPackage);
  auto updater = make("linux-amd64-deb");
  feed_.closeGate();
  std::thread first([&] { updater->checkNow(); });
  feed_.waitUntilHeld();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Downloading);
  EXPECT_EQ(updater->updateSnapshot().LatestVersion, "1.0.7");
  updater->checkNow();
  updater->installNow();  // not "ready" yet: nothing happens either
  EXPECT_EQ(feed_.count("/feed/latest.json"), 1);
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Downloading);
  feed_.openGate();
  first.join();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Ready);
  EXPECT_EQ(feed_.count("/pkg"), 1);
  EXPECT_TRUE(started_.empty());
}

TEST_F(UpdaterTest, TheEnvironmentRedirectsTheManifestAndItsSignature) {
  env_.values.clear();
  auto updater = make("linux-amd64-deb");
  EXPECT_EQ(updater->manifestUrl(), build::kUpdateManifestUrl);

  env_.values[kManifestUrlVariable] = feed_.url("/elsewhere/feed.json");
  feed_.publish(key_, "1.0.6", "linux-amd64-deb", kPackage, "/elsewhere/feed.json");
  updater->checkNow();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::UpToDate);
  EXPECT_EQ(feed_.count("/elsewhere/feed.json"), 1);
  EXPECT_EQ(feed_.count("/elsewhere/feed.json.sig"), 1);
}

TEST_F(UpdaterTest, RunChecksAfter90SecondsThenEverySixHoursOnlyWhenAutomatic) {
  feed_.publish(key_, "1.0.6", "linux-amd64-deb", kPackage);
  auto manualOnly = make("linux-amd64-deb", false);
  manualOnly->run();
  EXPECT_TRUE(log_.has("info|update|Otomatik güncelleme kapalı|"));
  EXPECT_TRUE(waits_.empty());
  EXPECT_EQ(feed_.count("/feed/latest.json"), 0);

  // A clock that moves only when the updater waits; the third wait ends the run.
  state::Config cfg;
  UpdaterOptions o;
  o.pubKeyHex = key_.publicKeyHex();
  o.env = &env_;
  o.kindFn = [] { return std::string("linux-amd64-deb"); };
  auto now = std::chrono::steady_clock::time_point{};
  std::vector<std::chrono::steady_clock::duration> waits;
  o.now = [&] { return now; };
  o.wait = [&](std::chrono::steady_clock::duration d) {
    waits.push_back(d);
    now += d + 5s;  // each check takes a while
    return waits.size() < 3;
  };
  newUpdater(cfg, std::move(o))->run();
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0], std::chrono::steady_clock::duration(90s));
  // The pace is fixed from the end of the first check: the time a check takes is not added.
  EXPECT_EQ(waits[1], std::chrono::steady_clock::duration(6h));
  EXPECT_EQ(waits[2], std::chrono::steady_clock::duration(6h - 5s));
  EXPECT_EQ(feed_.count("/feed/latest.json"), 2);
}

TEST_F(UpdaterTest, AnAppImageIsHandedToTheApplyProcessAndTheHelperExits) {
  env_.values["APPIMAGE"] = "/home/user/Apps/Helper.AppImage";
  feed_.publish(key_, "1.0.7", "linux-x86_64-appimage", kPackage);
  auto updater = make("linux-x86_64-appimage", std::nullopt);  // automatic by default
  updater->checkNow();

  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Installing);
  EXPECT_EQ(exits_, 1);
  EXPECT_TRUE(notices().empty());
  auto dirs = updateDirs(temp_.path());
  ASSERT_EQ(dirs.size(), 1u);
  const fs::path dir = dirs[0];
  const fs::path bin = dir / "NuvariDokelUpdate.exe";
  ASSERT_EQ(started_.size(), 3u);
  EXPECT_EQ(started_[0], bin.string());
  EXPECT_EQ(started_[1], "--apply-update");
  EXPECT_EQ(started_[2], (dir / "job.json").string());
  // The copy is the running program, executable, inside the private directory.
  EXPECT_EQ(fs::file_size(bin), fs::file_size("/proc/self/exe"));
  EXPECT_EQ(modeOf(bin), 0755u);
  EXPECT_EQ(modeOf(dir / "job.json"), 0644u);
  EXPECT_EQ(testing::fileBytes(dir / "job.json"),
            "{\n"
            "  \"port\": 31999,\n"
            "  \"kind\": \"linux-x86_64-appimage\",\n"
            "  \"installer\": \"" +
                (dir / "pkg.appimage").string() +
                "\",\n"
                "  \"relaunch\": \"/home/user/Apps/Helper.AppImage\",\n"
                "  \"exitFirst\": true,\n"
                "  \"logPath\": \"" +
                (dir / "update.log").string() +
                "\"\n"
                "}");
  EXPECT_TRUE(
      log_.has("info|update|Güncelleme kurulumu başlatıldı|version=1.0.7 "
               "kind=linux-x86_64-appimage"));
}

TEST_F(UpdaterTest, WithoutAutomaticUpdatesADownloadedAppImageWaitsForTheUser) {
  feed_.publish(key_, "1.0.7", "linux-x86_64-appimage", kPackage);
  auto updater = make("linux-x86_64-appimage", false);
  updater->checkNow();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Ready);
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(exits_, 0);
  auto seen = notices();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Yeni sürüm indirildi: 1.0.7");
}

TEST_F(UpdaterTest, AKindThatKeepsTheHelperRunningIsReadyAgainAfterTheWatchdog) {
  feed_.publish(key_, "1.0.7", "macos-pkg", kPackage);
  auto updater = make("macos-pkg", true, [](const std::string&) { return Status{}; });
  updater->checkNow();
  ASSERT_EQ(updater->updateSnapshot().State, UpdateState::Ready);
  updater->installNow();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Installing);
  EXPECT_EQ(exits_, 0);
  ASSERT_EQ(tasks_.size(), 1u);
  updater->installNow();  // already installing: nothing new starts
  EXPECT_EQ(started_.size(), 3u);

  tasks_[0]();
  ASSERT_FALSE(waits_.empty());
  EXPECT_EQ(waits_.back(), std::chrono::steady_clock::duration(180s));
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Ready);
  updater->installNow();  // and can be installed again
  EXPECT_EQ(started_.size(), 6u);
}

TEST_F(UpdaterTest, ADebianPackageIsInstalledOnRequestAfterTheHelperQuit) {
  feed_.publish(key_, "1.0.7", "linux-amd64-deb", kPackage);
  auto updater = make("linux-amd64-deb", true, [](const std::string&) { return Status{}; });
  updater->checkNow();
  ASSERT_EQ(updater->updateSnapshot().State, UpdateState::Ready);
  EXPECT_TRUE(started_.empty());  // pkexec asks for a password: only when the user installs

  updater->installNow();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Installing);
  // The helper frees its port for the program dpkg installs, which the copy starts afterwards.
  EXPECT_EQ(exits_, 1);
  EXPECT_TRUE(tasks_.empty());
  const fs::path dir = updateDirs(temp_.path()).at(0);
  auto job = readUpdateJob((dir / "job.json").string());
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(job->Kind, "linux-amd64-deb");
  EXPECT_EQ(job->Installer, (dir / "pkg.deb").string());
  EXPECT_EQ(job->Relaunch, "/usr/bin/nuvaridokel-helper");
  EXPECT_TRUE(job->ExitFirst);
}

TEST_F(UpdaterTest, HandOffFailuresLeaveTheHelperRunningInError) {
  feed_.publish(key_, "1.0.7", "linux-amd64-deb", kPackage);
  auto updater = make("linux-amd64-deb");
  updater->checkNow();
  ASSERT_EQ(updater->updateSnapshot().State, UpdateState::Ready);
  auto dir = updateDirs(temp_.path()).at(0);

  // Another user's link where the copy goes is replaced, never written through.
  const fs::path outside = temp_.path() / "victim";
  std::ofstream(outside) << "keep";
  fs::create_symlink(outside, dir / "NuvariDokelUpdate.exe");
  startResult_ = fail("start: no such program");
  updater->installNow();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Error);
  EXPECT_TRUE(log_.has("warning|update|Güncelleyici başlatılamadı|start: no such program"));
  EXPECT_EQ(testing::fileBytes(outside), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "NuvariDokelUpdate.exe"));
  EXPECT_EQ(exits_, 0);

  // A package directory others can enter is refused before anything is written into it.
  updater->checkNow();  // the package is still there: ready again without a download
  ASSERT_EQ(updater->updateSnapshot().State, UpdateState::Ready);
  fs::remove(dir / "job.json");
  fs::permissions(dir, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
  updater->installNow();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Error);
  EXPECT_FALSE(fs::exists(dir / "job.json"));
  EXPECT_EQ(feed_.count("/pkg"), 1);
}

}  // namespace
}  // namespace dokel::update
