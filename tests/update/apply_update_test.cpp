#include "update/update_apply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "http/listener.h"
#include "support/files.h"
#include "support/free_port.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "update/update_job.h"
#include "update/update_platform.h"

namespace dokel::update {
namespace {

namespace fs = std::filesystem;
using dokel::testing::freePort;
using namespace std::chrono_literals;

// The log's messages without their time stamps; every line must carry one.
std::vector<std::string> messages(const fs::path& log) {
  static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2}) )");
  std::vector<std::string> out;
  std::istringstream in(testing::fileBytes(log));
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, stamp)) {
      out.push_back(m.suffix());
    } else {
      out.push_back("(continued) " + line);
    }
  }
  return out;
}

class ApplyUpdateTest : public ::testing::Test {
 protected:
  // A package in a fresh update directory and its job; returns the job file's path.
  std::string writeJob(const std::string& kind, const std::string& packageName, bool exitFirst,
                       const std::string& relaunch, int port = 0) {
    installer_ = dir_.file(packageName);
    testing::writeFileBytes(installer_, "#!/bin/sh\ntouch '" + dir_.file("relaunched") + "'\n");
    UpdateJob job{port == 0 ? freePort() : port, kind, installer_, relaunch, exitFirst,
                  dir_.file("update.log")};
    testing::writeFileBytes(dir_.file("job.json"), encodeUpdateJob(job));
    return dir_.file("job.json");
  }

  ApplyHooks recordingHooks() {
    ApplyHooks hooks;
    hooks.relaunch = [this](const std::string& path) {
      relaunched_.push_back(path);
      return relaunchResult_;
    };
    return hooks;
  }

  testing::ScopedTempDir dir_;
  std::string installer_;
  std::vector<std::string> relaunched_;
  Status relaunchResult_;
};

TEST_F(ApplyUpdateTest, AnAppImageReplacesTheTargetAndTheNewProgramRuns) {
  const std::string target = dir_.file("Helper.AppImage");
  testing::writeFileBytes(target, "old version");
  const std::string job = writeJob("linux-x86_64-appimage", "pkg.appimage", true, target);
  const std::string package = testing::fileBytes(installer_);

  EXPECT_EQ(runApplyUpdate(job), 0);

  EXPECT_EQ(testing::fileBytes(target), package);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(installer_));
  EXPECT_FALSE(fs::exists(job));
  EXPECT_FALSE(fs::exists(target + ".new"));
  EXPECT_EQ(messages(dir_.file("update.log")),
            (std::vector<std::string>{
                "apply baslangic kind=linux-x86_64-appimage installer=" + installer_,
                "kurulum tamam", "apply bitti"}));
  // The relaunched program is the new one: it leaves its marker.
  for (int i = 0; i < 500 && !fs::exists(dir_.file("relaunched")); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(fs::exists(dir_.file("relaunched")));
}

TEST_F(ApplyUpdateTest, FailedInstallationsKeepThePackageAndRestartTheOldHelperWhenItQuit) {
  struct Case {
    const char* name;
    std::string kind, packageName;
    bool exitFirst;
    std::vector<std::string> command;  // empty: the kind's own command
    std::vector<std::string> wantLog;
  } cases[] = {
      {"quoted package path",
       "windows-x64-msi",
       "it's.msi",
       true,
       {},
       {"kurulum hatasi: kurulum yolu tirnak iceremez: " + dir_.file("it's.msi")}},
      {"double-quoted package path",
       "linux-amd64-deb",
       "a\"b.deb",
       false,
       {},
       {"kurulum hatasi: kurulum yolu tirnak iceremez: " + dir_.file("a\"b.deb")}},
      {"installer exits 3 after the helper quit",
       "windows-x64-msi",
       "pkg.msi",
       true,
       {"/bin/sh", "-c", "echo installing; echo broken >&2; exit 3"},
       {"installing", "(continued) broken", "(continued) ", "kurulum hatasi: exit status 3"}},
      {"installer exits 1 while the helper runs",
       "linux-amd64-deb",
       "pkg.deb",
       false,
       {"/bin/sh", "-c", "exit 1"},
       {"kurulum hatasi: exit status 1"}},
      {"installer missing",
       "linux-x86_64-rpm",
       "pkg.rpm",
       false,
       {"/nonexistent/installer"},
       {"kurulum hatasi: start /nonexistent/installer: No such file or directory"}},
      {"unknown kind",
       "solaris-pkg",
       "pkg.bin",
       false,
       {},
       {"kurulum hatasi: bu paket turu icin kurulum komutu yok: solaris-pkg"}},
  };
  for (const auto& c : cases) {
    relaunched_.clear();
    fs::remove(dir_.file("update.log"));
    const std::string job = writeJob(c.kind, c.packageName, c.exitFirst, "/opt/old/helper");
    ApplyHooks hooks = recordingHooks();
    if (!c.command.empty()) {
      hooks.installArgv = [&](const std::string&, const std::string&) {
        return Result<std::vector<std::string>>(c.command);
      };
    }
    EXPECT_EQ(runApplyUpdate(job, hooks), 1) << c.name;
    auto lines = messages(dir_.file("update.log"));
    ASSERT_GE(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0], "apply baslangic kind=" + c.kind + " installer=" + installer_) << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.wantLog) << c.name;
    EXPECT_EQ(relaunched_, c.exitFirst ? std::vector<std::string>{"/opt/old/helper"}
                                       : std::vector<std::string>{})
        << c.name;
    EXPECT_TRUE(fs::exists(installer_)) << c.name;
    EXPECT_TRUE(fs::exists(job)) << c.name;
  }
}

TEST_F(ApplyUpdateTest, AFailedRestartOfTheOldHelperIsLogged) {
  const std::string job = writeJob("windows-x64-msi", "q'.msi", true, "/opt/old/helper");
  relaunchResult_ = fail("start /opt/old/helper: No such file or directory");
  EXPECT_EQ(runApplyUpdate(job, recordingHooks()), 1);
  auto lines = messages(dir_.file("update.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "eski surum yeniden baslatilamadi: start /opt/old/helper: No such file or directory");
}

TEST_F(ApplyUpdateTest, ASuccessfulInstallerIsLoggedAndTheHelperStartedAgain) {
  const std::string job = writeJob("linux-amd64-deb", "pkg.deb", false, "/usr/local/bin/x");
  ApplyHooks hooks = recordingHooks();
  std::vector<std::string> ran;
  hooks.runCommand = [&](const std::vector<std::string>& argv) {
    ran = argv;
    return platform::CommandOutcome{"Unpacking...", {}, 0};
  };
  relaunchResult_ = fail("start /usr/local/bin/x: Permission denied");
  EXPECT_EQ(runApplyUpdate(job, hooks), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"pkexec", "dpkg", "-i", installer_}));
  EXPECT_EQ(relaunched_, std::vector<std::string>{"/usr/local/bin/x"});
  EXPECT_EQ(
      messages(dir_.file("update.log")),
      (std::vector<std::string>{
          "apply baslangic kind=linux-amd64-deb installer=" + installer_, "Unpacking...",
          "kurulum tamam", "yeniden baslatma hatasi: start /usr/local/bin/x: Permission denied",
          "apply bitti"}));
  EXPECT_FALSE(fs::exists(installer_));
  EXPECT_FALSE(fs::exists(job));
  EXPECT_TRUE(fs::exists(dir_.file("update.log")));
}

// msiexec ends with 3010 or 1641 when the package is installed and the computer must restart:
// the update is done and cleaned up like any other. Other installers' codes keep their meaning.
TEST_F(ApplyUpdateTest, AnMsiThatWaitsForARestartIsInstalled) {
  struct Case {
    std::string kind, packageName;
    long exitCode;
    int wantExit;
  } cases[] = {
      {"windows-x64-msi", "pkg.msi", 3010, 0},
      {"windows-x86-msi", "pkg.msi", 1641, 0},
      {"windows-x64-msi", "pkg.msi", 1603, 1},
      {"linux-amd64-deb", "pkg.deb", 3010, 1},
  };
  for (const auto& c : cases) {
    relaunched_.clear();
    fs::remove(dir_.file("update.log"));
    const std::string job = writeJob(c.kind, c.packageName, true, "/opt/helper");
    ApplyHooks hooks = recordingHooks();
    hooks.installArgv = [](const std::string&, const std::string&) {
      return Result<std::vector<std::string>>(std::vector<std::string>{"installer"});
    };
    hooks.runCommand = [&](const std::vector<std::string>&) {
      platform::CommandOutcome outcome;
      outcome.status = fail("exit status " + std::to_string(c.exitCode));
      outcome.exitCode = c.exitCode;
      return outcome;
    };
    const std::string name = c.kind + " " + std::to_string(c.exitCode);
    EXPECT_EQ(runApplyUpdate(job, hooks), c.wantExit) << name;
    EXPECT_EQ(relaunched_, std::vector<std::string>{"/opt/helper"}) << name;
    const auto lines = messages(dir_.file("update.log"));
    if (c.wantExit == 0) {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "apply baslangic kind=" + c.kind + " installer=" + installer_,
                           "msiexec cikis kodu " + std::to_string(c.exitCode) +
                               ": kurulum yapildi, bilgisayarin yeniden baslatilmasi bekleniyor",
                           "kurulum tamam", "apply bitti"}))
          << name;
      EXPECT_FALSE(fs::exists(installer_)) << name;
      EXPECT_FALSE(fs::exists(job)) << name;
    } else {
      ASSERT_EQ(lines.size(), 2u) << name;
      EXPECT_EQ(lines[1], "kurulum hatasi: exit status " + std::to_string(c.exitCode)) << name;
      EXPECT_TRUE(fs::exists(installer_)) << name;
      EXPECT_TRUE(fs::exists(job)) << name;
    }
  }
}

TEST_F(ApplyUpdateTest, ABusyPortIsWaitedFor30SecondsThenTheInstallationGoesOn) {
  auto busy = http::Listener::listen("127.0.0.1", 0);
  ASSERT_TRUE(busy);
  const std::string target = dir_.file("Helper.AppImage");
  const std::string job =
      writeJob("linux-x86_64-appimage", "pkg.appimage", true, target, busy->port());
  ApplyHooks hooks = recordingHooks();
  auto now = std::chrono::steady_clock::time_point{};
  int sleeps = 0;
  hooks.now = [&] { return now; };
  hooks.sleep = [&](std::chrono::steady_clock::duration d) {
    EXPECT_EQ(d, std::chrono::steady_clock::duration(500ms));
    ++sleeps;
    now += d;
  };
  EXPECT_EQ(runApplyUpdate(job, hooks), 0);
  EXPECT_EQ(sleeps, 60);
  auto lines = messages(dir_.file("update.log"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "uyari: helper portu 30 sn icinde bosalmadi, devam ediliyor");
  EXPECT_EQ(lines[2], "kurulum tamam");
  EXPECT_EQ(relaunched_, std::vector<std::string>{target});
}

TEST_F(ApplyUpdateTest, AJobThatIsNotJsonWritesToTheErrorStreamOnly) {
  for (const char* text : {"not json", "[1,2]", R"({"port":"31443"})"}) {
    testing::writeFileBytes(dir_.file("job.json"), text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runApplyUpdate(dir_.file("job.json")), 1) << text;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("job okunamadi: ") && err.ends_with("\n") && err.size() > 16)
        << text << ": " << err;
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runApplyUpdate(dir_.file("missing.json")), 1);
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("job okunamadi: open "));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST(InstallArgvTest, CommandPerKind) {
  testing::ScopedEnv windir("WINDIR", "C:\\Windows");
  const std::string pkg = "/tmp/nuvaridokel-update-x/pkg";
  struct Case {
    std::string kind;
    std::vector<std::string> want;
  } cases[] = {
      {"windows-x64-msi",
       {"C:\\Windows\\System32\\msiexec.exe", "/i", pkg, "/qn", "/norestart",
        "NUVARIDOKEL_SELFUPDATE=1"}},
      {"windows-x86-msi",
       {"C:\\Windows\\System32\\msiexec.exe", "/i", pkg, "/qn", "/norestart",
        "NUVARIDOKEL_SELFUPDATE=1"}},
      {"linux-amd64-deb", {"pkexec", "dpkg", "-i", pkg}},
      {"linux-x86_64-rpm", {"pkexec", "rpm", "-U", "--replacepkgs", pkg}},
  };
  for (const auto& c : cases) {
    auto argv = installArgv(c.kind, pkg);
    ASSERT_TRUE(argv) << c.kind << ": " << argv.error().text();
    EXPECT_EQ(*argv, c.want) << c.kind;
  }
  EXPECT_EQ(installArgv("linux-x86_64-appimage", pkg).error().text(),
            "bu paket turu icin kurulum komutu yok: linux-x86_64-appimage");
  EXPECT_EQ(installArgv("linux-amd64-deb", "/a'b").error().text(),
            "kurulum yolu tirnak iceremez: /a'b");
  EXPECT_EQ(installArgv("macos-pkg", pkg).error().text(),
            "bu paket turu icin kurulum komutu yok: macos-pkg");
}

}  // namespace
}  // namespace dokel::update
