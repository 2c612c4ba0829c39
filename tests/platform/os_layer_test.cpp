// The operating-system layer as the rest of the program relies on it, on Linux and on Windows:
// UTF-8 names reach the file system unchanged, a rename replaces its target, the library
// loader finds exports and reports failures, and a terminate request wakes the waiting task.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/module_loader.h"
#include "platform/system_family.h"
#include "platform/termination.h"
#include "support/temp_dir.h"

namespace dokel::platform {
namespace {

namespace fs = std::filesystem;

// "Çalışma/ığüşöç İmza.json" in UTF-8.
const std::string kDirName = "\xC3\x87\x61l\xC4\xB1\xC5\x9Fma";
const std::string kFileName = "\xC4\xB1\xC4\x9F\xC3\xBC\xC5\x9F\xC3\xB6\xC3\xA7 \xC4\xB0mza.json";

// A name as the system lists it, in UTF-8.
std::string listedName(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(reinterpret_cast<const char*>(name.data()), name.size());
}

TEST(OsLayerTest, Utf8NamesReachTheFileSystemUnchanged) {
  testing::ScopedTempDir dir;
  // Joined as text: the names are UTF-8 whatever the system's code page.
  const std::string folder = dir.path().string() + "/" + kDirName;
  const std::string path = folder + "/" + kFileName;
  ASSERT_TRUE(makeDirs(folder, 0700));
  ASSERT_TRUE(writeWholeFile(path, "{}", 0600));
  EXPECT_TRUE(pathExists(path));
  EXPECT_EQ(readWholeFile(path).value(), "{}");

  // The name on disk is the same text, read back through the system's own listing.
  const fs::path listed = fs::directory_iterator(dir.path())->path();
  EXPECT_EQ(listedName(listed), kDirName);
  const fs::path file = fs::directory_iterator(listed)->path();
  EXPECT_EQ(listedName(file), kFileName);

  auto appended = AppendFile::open(path, 0600);
  ASSERT_TRUE(appended.has_value()) << appended.error().text();
  ASSERT_TRUE(appended->write("\n"));
  EXPECT_EQ(appended->size().value(), 3u);
}

TEST(OsLayerTest, RenameReplacesAnExistingTargetAndReportsAMissingSource) {
  testing::ScopedTempDir dir;
  const std::string target = dir.path().string() + "/" + kFileName;
  const std::string staged = target + ".tmp";
  ASSERT_TRUE(writeWholeFile(target, "old", 0600));
  ASSERT_TRUE(writeWholeFile(staged, "new", 0600));
  ASSERT_TRUE(renameReplacing(staged, target));
  EXPECT_EQ(readWholeFile(target).value(), "new");
  EXPECT_FALSE(pathExists(staged));

  auto missing = renameReplacing(staged, target);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_EQ(readWholeFile(target).value(), "new");
}

TEST(OsLayerTest, LibraryLoaderFindsExportsAndReportsFailures) {
  const bool windows = runningOnWindows();
  const std::string system = windows ? "kernel32.dll" : "libc.so.6";
  const char* exported = windows ? "GetTickCount" : "strlen";
  auto library = loadLibrary(system);
  ASSERT_TRUE(library.has_value()) << library.error().text();
  EXPECT_NE(librarySymbol(*library, exported), nullptr);
  EXPECT_EQ(librarySymbol(*library, "dokel_no_such_export"), nullptr);
  unloadLibrary(*library);

  testing::ScopedTempDir dir;
  const std::string missing = dir.file("yok.dll");
  auto failed = loadLibrary(missing);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().text().find("yok.dll"), std::string::npos) << failed.error().text();

  // A file that is no library at all.
  const std::string notALibrary = dir.file("bozuk.dll");
  std::ofstream(notALibrary) << "not a library";
  EXPECT_FALSE(loadLibrary(notALibrary).has_value());
}

TEST(OsLayerTest, TerminateRequestWakesTheWaitingTask) {
  ASSERT_TRUE(catchTerminationRequests());
  std::raise(SIGTERM);
  // Returns at once: the request came before the wait. A broken handler hangs here until the
  // test's time limit.
  EXPECT_EQ(waitForTerminationRequest(), TerminationRequest::Stop);
  SUCCEED();
}

}  // namespace
}  // namespace dokel::platform
