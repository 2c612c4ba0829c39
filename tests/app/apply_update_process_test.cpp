// The apply-update mode as a real process: the helper executable started with "--apply-update"
// and a job file, and the whole way from a signed manifest through the updater's hand-off to
// the detached copy that replaces the program and starts it again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/listener.h"
#include "support/files.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "update/update_job.h"
#include "update/update_test_support.h"
#include "update/updater.h"

extern char** environ;

namespace dokel::app {
namespace {

namespace fs = std::filesystem;
using dokel::testing::freePort;
using namespace std::chrono_literals;

// A program that leaves a marker file when it runs: what the relaunch starts.
std::string markerScript(const fs::path& marker) {
  return "#!/bin/sh\necho ran > '" + marker.string() + "'\n";
}

bool appears(const fs::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

struct ProcessResult {
  int exitCode = -1;
  std::string stderrText;
};

// Runs the helper with the arguments and waits for it.
ProcessResult runHelper(const std::vector<std::string>& args) {
  int errPipe[2];
  EXPECT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  std::vector<std::string> words{DOKEL_HELPER_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errPipe[1]);
  ProcessResult result;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(errPipe[0], buf, sizeof buf)) > 0) result.stderrText.append(buf, n);
  ::close(errPipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

class ApplyUpdateProcessTest : public ::testing::Test {
 protected:
  std::string job(const std::string& kind, const std::string& packageName,
                  const std::string& relaunch) {
    installer_ = dir_.path() / packageName;
    testing::writeFileBytes(installer_, markerScript(dir_.path() / "new-version-ran"));
    update::UpdateJob job{freePort(), kind, installer_.string(), relaunch, true, log_.string()};
    testing::writeFileBytes(dir_.path() / "job.json", update::encodeUpdateJob(job));
    return (dir_.path() / "job.json").string();
  }

  testing::ScopedTempDir dir_;
  fs::path installer_;
  fs::path log_ = dir_.path() / "update.log";
};

TEST_F(ApplyUpdateProcessTest, AnAppImageJobReplacesTheTargetAndStartsTheNewProgram) {
  const fs::path target = dir_.path() / "Helper.AppImage";
  testing::writeFileBytes(target, "old version");
  const std::string jobPath = job("linux-x86_64-appimage", "pkg.appimage", target.string());
  const std::string package = testing::fileBytes(installer_);

  auto result = runHelper({"--apply-update", jobPath});
  EXPECT_EQ(result.exitCode, 0) << result.stderrText;
  EXPECT_EQ(testing::fileBytes(target), package);
  EXPECT_TRUE(appears(dir_.path() / "new-version-ran"));
  EXPECT_FALSE(fs::exists(installer_));
  EXPECT_FALSE(fs::exists(jobPath));
  const std::string log = testing::fileBytes(log_);
  EXPECT_NE(log.find(" apply baslangic kind=linux-x86_64-appimage installer="), std::string::npos);
  EXPECT_NE(log.find(" kurulum tamam\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" apply bitti\n"), std::string::npos) << log;
}

TEST_F(ApplyUpdateProcessTest, AQuotedPackagePathFailsAndTheOldHelperStartsAgain) {
  const fs::path oldHelper = dir_.path() / "old-helper";
  testing::writeFileBytes(oldHelper, markerScript(dir_.path() / "old-version-ran"));
  fs::permissions(oldHelper, fs::perms::owner_all);
  const std::string jobPath = job("windows-x64-msi", "new\"version.msi", oldHelper.string());

  auto result = runHelper({"--apply-update", jobPath});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(testing::fileBytes(log_).find(
                " kurulum hatasi: kurulum yolu tirnak iceremez: " + installer_.string() + "\n"),
            std::string::npos)
      << testing::fileBytes(log_);
  EXPECT_TRUE(appears(dir_.path() / "old-version-ran"));
  EXPECT_TRUE(fs::exists(installer_));
  EXPECT_TRUE(fs::exists(jobPath));
}

TEST_F(ApplyUpdateProcessTest, AJobThatIsNotJsonEndsWithCode1AndNoLog) {
  testing::writeFileBytes(dir_.path() / "job.json", "{\"port\": 31443,");
  auto result = runHelper({"--apply-update", (dir_.path() / "job.json").string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.stderrText.starts_with("job okunamadi: ")) << result.stderrText;
  EXPECT_FALSE(fs::exists(log_));
}

// From a signed manifest of a newer version to the new program running: the updater downloads
// and checks the package, hands it to a copy of the helper in the package's directory and asks
// to exit; the copy replaces the AppImage and starts it.
TEST(SelfUpdateEndToEnd, ANewerAppImageIsDownloadedAppliedAndStarted) {
  testing::ScopedTempDir dir;
  testing::SigningKey key;
  testing::FeedServer feed;
  testing::LogCapture log;
  const fs::path appImage = dir.path() / "Helper.AppImage";
  testing::writeFileBytes(appImage, "version 1.0.6");
  const std::string package = markerScript(dir.path() / "1.0.7-ran");
  feed.publish(key, "1.0.7", "linux-x86_64-appimage", package);

  testing::FakeEnvironment env;
  env.values[update::kManifestUrlVariable] = feed.url("/feed/latest.json");
  env.values["APPIMAGE"] = appImage.string();
  fs::create_directories(dir.path() / "tmp");
  state::Config cfg;
  cfg.Port = freePort();
  update::UpdaterOptions options;
  options.pubKeyHex = key.publicKeyHex();
  options.kindFn = [] { return std::string("linux-x86_64-appimage"); };
  options.env = &env;
  options.tempDir = (dir.path() / "tmp").string();
  // The running program here is the test; the copy must be the helper itself.
  options.copySelf = [](const std::string& destination) -> Status {
    std::error_code ec;
    fs::copy_file(DOKEL_HELPER_PATH, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    fs::permissions(destination, fs::perms::owner_all, ec);
    return {};
  };
  int exits = 0;
  options.exitForInstall = [&] { ++exits; };
  auto updater = update::newUpdater(cfg, std::move(options));

  updater->checkNow();
  EXPECT_EQ(updater->updateSnapshot().State, UpdateState::Installing);
  EXPECT_EQ(exits, 1);
  ASSERT_TRUE(appears(dir.path() / "1.0.7-ran")) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(testing::fileBytes(appImage), package);
  std::vector<fs::path> updateDirs;
  for (const auto& e : fs::directory_iterator(dir.path() / "tmp")) updateDirs.push_back(e.path());
  ASSERT_EQ(updateDirs.size(), 1u);
  // The apply process is done once its last entry is written.
  const fs::path applyLog = updateDirs[0] / "update.log";
  for (int i = 0; i < 500 && testing::fileBytes(applyLog).find("apply bitti") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(testing::fileBytes(applyLog).find(" apply bitti\n"), std::string::npos)
      << testing::fileBytes(applyLog);
  EXPECT_FALSE(fs::exists(updateDirs[0] / "pkg.appimage"));
  EXPECT_FALSE(fs::exists(updateDirs[0] / "job.json"));
}

}  // namespace
}  // namespace dokel::app
