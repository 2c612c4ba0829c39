#include "state/statefile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/utf8_path.h"
#include "platform/system_family.h"
#include "smartlog/smartlog.h"
#include "state/firstrun.h"
#include "state/prefs.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace dokel {
namespace {

namespace fs = std::filesystem;

class StateFileTest : public ::testing::Test {
 protected:
  testing::ScopedTempDir dir_;
  std::string path_ = dir_.file("nested/dir/settings.json");
  testing::LogCapture log_;
};

TEST_F(StateFileTest, WritesCompactJsonThroughATemporaryFile) {
  ASSERT_TRUE(state::writeJSONFile(path_, state::UserPrefs{true, false}));
  EXPECT_EQ(testing::fileBytes(path_), R"({"telemetryOff":true,"shellMenuOff":false})");
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
  if (!platform::runningOnWindows()) {  // Windows files carry no POSIX mode; the profile
                                        // directory's access list applies
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }

  state::UserPrefs back;
  ASSERT_TRUE(state::readJSONFile(path_, back));
  EXPECT_TRUE(back.TelemetryOff);
  EXPECT_FALSE(back.ShellMenuOff);
}

TEST_F(StateFileTest, AStaleTemporaryFileIsOverwritten) {
  fs::create_directories(fs::path(path_).parent_path());
  std::ofstream(path_ + ".tmp") << "half a file from an earlier crash";
  state::saveState(path_, state::UserPrefs{false, true});
  EXPECT_EQ(testing::fileBytes(path_), R"({"telemetryOff":false,"shellMenuOff":true})");
  EXPECT_TRUE(log_.entries().empty());
}

TEST_F(StateFileTest, ALinkAtTheTemporaryNameIsReplacedNotFollowed) {
  fs::create_directories(fs::path(path_).parent_path());
  const std::string victim = dir_.file("victim.txt");
  std::ofstream(victim, std::ios::binary) << "keep";
  std::error_code ec;
  fs::create_symlink(victim, path_ + ".tmp", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  ASSERT_TRUE(state::writeJSONFile(path_, state::UserPrefs{true, false}));
  EXPECT_EQ(testing::fileBytes(victim), "keep");
  EXPECT_EQ(testing::fileBytes(path_), R"({"telemetryOff":true,"shellMenuOff":false})");
  EXPECT_FALSE(fs::is_symlink(path_));
}

TEST_F(StateFileTest, AFailedWriteKeepsTheOldFileAndIsLogged) {
  state::saveState(path_, state::UserPrefs{true, true});
  fs::create_directory(path_ + ".tmp");  // the temporary file cannot be created
  state::saveState(path_, state::UserPrefs{false, false});
  EXPECT_EQ(testing::fileBytes(path_), R"({"telemetryOff":true,"shellMenuOff":true})");

  auto entries = log_.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Level, "warning");
  EXPECT_EQ(entries[0].Category, "general");
  EXPECT_EQ(entries[0].UserMessage, "Durum dosyası yazılamadı");
  EXPECT_TRUE(entries[0].Technical.starts_with("path=" + path_ + " err="));
  EXPECT_NE(entries[0].Technical.find(path_ + ".tmp:"), std::string::npos) << entries[0].Technical;
}

TEST_F(StateFileTest, LoadingKeepsWhatCannotBeReadAndLogsIt) {
  fs::create_directories(fs::path(path_).parent_path());
  const struct {
    std::string content;
    bool logged;
    state::UserPrefs want;  // starting from {false, true}
  } cases[] = {
      {R"({"telemetryOff":"yes","shellMenuOff":false})", true, {false, false}},
      {R"({"TELEMETRYOFF":true})", false, {true, true}},
      {R"({"telemetryOff":true,"shellMenuOff":false,"unknown":[]})", false, {true, false}},
      {R"({"telemetryOff":true)", true, {false, true}},
      {"\xEF\xBB\xBF{\"telemetryOff\":true}", true, {false, true}},
      {R"([true])", true, {false, true}},
      {"", true, {false, true}},
      // Valid, but past the size cap: unreadable, and not read into memory whole.
      {R"({"telemetryOff":true})" + std::string(state::kMaxStateFileBytes, ' '),
       true,
       {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 60));
    testing::LogCapture log;
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.content;
    state::UserPrefs prefs{false, true};
    state::loadState(path_, prefs);
    EXPECT_EQ(prefs.TelemetryOff, c.want.TelemetryOff);
    EXPECT_EQ(prefs.ShellMenuOff, c.want.ShellMenuOff);
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(entries[0].UserMessage, "Durum dosyası okunamadı");
      EXPECT_EQ(entries[0].Level, "warning");
      EXPECT_EQ(entries[0].Category, "general");
      EXPECT_TRUE(entries[0].Technical.starts_with("path=" + path_ + " err="));
    }
  }
}

TEST_F(StateFileTest, AMissingFileIsSilent) {
  state::UserPrefs prefs{true, true};
  state::loadState(dir_.file("absent/settings.json"), prefs);
  EXPECT_TRUE(prefs.TelemetryOff && prefs.ShellMenuOff);
  EXPECT_TRUE(log_.entries().empty());
}

TEST(MarkOnceTest, TrueOnlyForTheCallThatCreatesTheMarker) {
  testing::ScopedTempDir dir;
  const std::string marker = dir.file("a/b/.telemetry_notice");
  EXPECT_TRUE(state::markOnce(marker));
  EXPECT_FALSE(state::markOnce(marker));
  EXPECT_EQ(fs::file_size(marker), 0u);

  std::ofstream(dir.file("file")) << "x";
  EXPECT_FALSE(state::markOnce(dir.file("file/.first_run")));  // the directory cannot be made
}

TEST(FirstRunTest, TrueOnceForAFreshProfile) {
  testing::ScopedTempDir dir;
  testing::ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  EXPECT_EQ(fs::path(state::firstRunMarkerPath()), fs::path(dir.file("NuvariDokel/.first_run")));
  EXPECT_TRUE(state::isFirstRun());
  EXPECT_FALSE(state::isFirstRun());
  EXPECT_TRUE(fs::exists(state::firstRunMarkerPath()));
}

// A user name with Turkish letters is part of every profile path; the state files, the marker and
// the log must land in that very directory (not in a re-encoded twin of it).
TEST(StateFilePathTest, AProfileWithTurkishLettersIsTheDirectoryUsed) {
  testing::ScopedTempDir dir;
  const fs::path profile = dir.path() / u8"Gülşen Çağ";
  fs::create_directories(profile);
  testing::ScopedEnv local("LOCALAPPDATA", profile);
  const fs::path state = profile / "NuvariDokel";

  ASSERT_TRUE(
      state::writeJSONFile(state::stateFilePath("settings.json"), state::UserPrefs{true, false}));
  EXPECT_EQ(testing::fileBytes(state / "settings.json"),
            R"({"telemetryOff":true,"shellMenuOff":false})");
  EXPECT_TRUE(state::isFirstRun());
  EXPECT_TRUE(fs::exists(state / ".first_run"));

  auto logger = smartlog::newLogger(smartlog::defaultLogPath(), nullptr);
  ASSERT_TRUE(logger) << logger.error().text();
  smartlog::Entry entry;
  entry.Level = "info";
  entry.Category = "test";
  entry.UserMessage = "ğüşiöç";
  (*logger)->append(entry);
  (*logger)->close();
  EXPECT_NE(testing::fileBytes(state / "Logs" / "helper.log").find("ğüşiöç"), std::string::npos);
  // Nothing went anywhere else.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(Utf8PathTest, TextRoundTripsThroughThePathType) {
  const std::string text = "dir/Gülşen/İmza ğ.sgn";
  const fs::path path = pathFromUtf8(text);
  EXPECT_EQ(utf8FromPath(path.filename()), "İmza ğ.sgn");
  EXPECT_EQ(pathFromUtf8(utf8ParentDir(text)), pathFromUtf8("dir/Gülşen"));
  EXPECT_EQ(pathFromUtf8(utf8JoinPath("dir/Gülşen", "İmza ğ.sgn")), path);
  if (platform::runningOnWindows()) {
    EXPECT_EQ(path.filename().wstring(), L"\u0130mza \u011f.sgn");
    // What the system cannot convert is refused, not thrown.
    EXPECT_TRUE(pathFromUtf8("dir/\xff\xfe.sgn").empty());
    EXPECT_EQ(utf8FromPath(fs::path(std::wstring{L'a', wchar_t(0xD800), L'b'})), "");
  }
}

}  // namespace
}  // namespace dokel
