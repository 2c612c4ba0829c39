// The operating-system pieces of the self-update: the package kind and relaunch target of the
// running platform, commands run to their end, the loopback port test and files nobody else can
// plant.
#include "update/update_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "http/listener.h"
#include "platform/debian_package.h"
#include "platform/executable_path.h"
#include "platform/loopback_port.h"
#include "platform/private_dir.h"
#include "platform/processes.h"
#include "support/temp_dir.h"
#include "update/update_test_support.h"

namespace dokel::update {
namespace {

namespace fs = std::filesystem;

TEST(UpdatePlatformTest, KindRelaunchTargetAndExitFirstPerPackage) {
  testing::FakeEnvironment env;
  const std::string self = platform::executablePath().value();
  EXPECT_EQ(updateRelaunchTarget("linux-x86_64-appimage", env), self);
  EXPECT_EQ(updateRelaunchTarget("windows-x64-msi", env), self);
  // Where the packages put the program: a package never installs under /usr/local.
  EXPECT_EQ(updateRelaunchTarget("linux-amd64-deb", env), "/usr/bin/nuvaridokel-helper");
  EXPECT_EQ(updateRelaunchTarget("linux-x86_64-rpm", env), "/usr/bin/nuvaridokel-helper");
  // The test program is no Debian package's file.
  EXPECT_EQ(updateArtifactKind(env), "manual");

  env.values["APPIMAGE"] = "/home/u/Helper.AppImage";
  EXPECT_EQ(updateArtifactKind(env), "linux-x86_64-appimage");
  EXPECT_EQ(updateRelaunchTarget("linux-x86_64-appimage", env), "/home/u/Helper.AppImage");
  EXPECT_EQ(updateRelaunchTarget("windows-x64-msi", env), self);

  // The helper quits before every installer that leaves a new program to start on its port;
  // only the kinds that need no password are installed without the user asking.
  struct KindCase {
    const char* kind;
    bool exitFirst;
    bool automatic;
  };
  for (const KindCase& c : std::initializer_list<KindCase>{{"windows-x64-msi", true, true},
                                                           {"windows-x86-msi", true, true},
                                                           {"linux-x86_64-appimage", true, true},
                                                           {"linux-amd64-deb", true, false},
                                                           {"linux-x86_64-rpm", true, false},
                                                           {"macos-pkg", false, false},
                                                           {"manual", false, false}}) {
    EXPECT_EQ(exitsFirst(c.kind), c.exitFirst) << c.kind;
    EXPECT_EQ(installsAutomatically(c.kind), c.automatic) << c.kind;
  }
  EXPECT_EQ(artifactFileName("windows-x86-msi"), "pkg.msi");
  EXPECT_EQ(artifactFileName("linux-x86_64-appimage"), "pkg.appimage");
}

TEST(DebianPackageTest, FoundInDpkgsFileListsUnderEitherSpellingOfMergedUsr) {
  testing::ScopedTempDir info;
  std::ofstream(info.file("nuvaridokel-helper.list"))
      << "/.\n/usr\n/usr/bin\n/usr/bin/nuvaridokel-helper\n";
  std::ofstream(info.file("coreutils.list")) << "/bin/ls\n";
  std::ofstream(info.file("nuvaridokel-helper.md5sums")) << "x  /opt/other\n";
  const std::string dir = info.path().string();
  EXPECT_TRUE(platform::installedByDebianPackage("/usr/bin/nuvaridokel-helper", dir));
  EXPECT_TRUE(platform::installedByDebianPackage("/bin/nuvaridokel-helper", dir));
  EXPECT_TRUE(platform::installedByDebianPackage("/usr/bin/ls", dir));
  EXPECT_FALSE(platform::installedByDebianPackage("/usr/bin", dir + "/missing"));
  EXPECT_FALSE(platform::installedByDebianPackage("/opt/other", dir));  // only ".list" files count
  EXPECT_FALSE(platform::installedByDebianPackage("/usr/bin/nuvaridokel", dir));
  EXPECT_FALSE(platform::installedByDebianPackage("", dir));
}

TEST(RunCommandTest, OutputOfBothStreamsAndTheEndOfTheProgram) {
  struct Case {
    std::vector<std::string> argv;
    std::string output, error;
    std::optional<long> exitCode;
  } cases[] = {
      {{"/bin/sh", "-c", "echo out; echo err >&2"}, "out\nerr\n", "", 0},
      {{"sh", "-c", "printf x; exit 3"}, "x", "exit status 3", 3},
      {{"/bin/sh", "-c", "kill -9 $$"}, "", "signal 9", std::nullopt},
      {{"/nonexistent/program"},
       "",
       "start /nonexistent/program: No such file or directory",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto outcome = platform::runCommand(c.argv);
    EXPECT_EQ(outcome.output, c.output) << c.argv.back();
    EXPECT_EQ(outcome.status ? std::string() : outcome.status.error().text(), c.error)
        << c.argv.back();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.argv.back();
  }
}

TEST(StartDetachedTest, RunsWithoutBeingWaitedFor) {
  testing::ScopedTempDir dir;
  const std::string marker = dir.file("ran");
  ASSERT_TRUE(platform::startDetached("/bin/sh", {"-c", "echo $# > '" + marker + "'", "x"}));
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(platform::startDetached("/nonexistent/program", {}).error().text(),
            "start /nonexistent/program: No such file or directory");
}

TEST(LoopbackPortTest, FreeOnlyWhileNobodyListens) {
  int port = 0;
  {
    auto listener = http::Listener::listen("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    port = listener->port();
    EXPECT_FALSE(platform::canListenOnLoopback(port));
  }
  EXPECT_TRUE(platform::canListenOnLoopback(port));
  EXPECT_FALSE(platform::canListenOnLoopback(70000));
}

TEST(PrivateDirTest, NewDirectoriesAndFilesCannotBePlantedOrFollowed) {
  testing::ScopedTempDir temp;
  auto dir = platform::makePrivateTempDir(temp.path().string(), "nuvaridokel-update-");
  ASSERT_TRUE(dir) << dir.error().text();
  EXPECT_TRUE(fs::path(*dir).filename().string().starts_with("nuvaridokel-update-"));
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(platform::checkPrivateDir(*dir));

  const std::string file = *dir + "/pkg";
  ASSERT_TRUE(platform::writeNewFile(file, "bytes", 0644));
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(platform::writeNewFile(file, "again", 0644));  // never over an existing file

  // A link is neither written through nor taken for a private directory.
  const std::string victim = temp.file("victim");
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, *dir + "/link");
  EXPECT_FALSE(platform::writeNewFile(*dir + "/link", "evil", 0644));
  EXPECT_TRUE(platform::removeFile(*dir + "/link"));
  EXPECT_TRUE(fs::exists(victim));
  fs::create_directory_symlink(*dir, temp.file("dirlink"));
  EXPECT_FALSE(platform::checkPrivateDir(temp.file("dirlink")));
  fs::permissions(*dir, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
  EXPECT_FALSE(platform::checkPrivateDir(*dir));
  EXPECT_TRUE(platform::removeFile(*dir + "/missing"));
}

}  // namespace
}  // namespace dokel::update
