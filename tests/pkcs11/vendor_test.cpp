// The vendor catalogue and detection, probed in a temporary directory tree for each system.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "pkcs11/pkcs11_detector.h"
#include "pkcs11/pkcs11_vendor.h"
#include "platform/system_family.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace dokel::pkcs11 {
namespace {

TEST(VendorCatalogue, EntriesInProbingOrder) {
  const auto& catalogue = vendorCatalogue();
  const std::vector<std::pair<std::string, std::string>> expected{
      {"AKİS", "akis"},
      {"SafeSign (Athena)", "safesign"},
      {"SafeNet eToken", "etoken"},
      {"Siemens CardOS", "siemens"},
      {"Gemalto", "gemalto"},
      {"Atos CardOS", "cardos"},
  };
  ASSERT_EQ(catalogue.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(catalogue[i].Name, expected[i].first);
    EXPECT_EQ(catalogue[i].ID, expected[i].second);
    EXPECT_EQ(catalogue[i].LibraryPaths.size(), 3u);
  }
}

TEST(VendorCatalogue, CandidateListsOfEachSystem) {
  const auto& akis = vendorCatalogue()[0];
  EXPECT_EQ(akis.LibraryPaths.at("windows"),
            (std::vector<std::string>{"C:\\Windows\\System32\\akisp11.dll",
                                      "C:\\Windows\\SysWOW64\\akisp11.dll"}));
  EXPECT_EQ(akis.LibraryPaths.at("darwin"),
            (std::vector<std::string>{"/usr/local/lib/libakisp11.dylib",
                                      "/opt/homebrew/lib/libakisp11.dylib",
                                      "/Library/Akis/libakisp11.dylib"}));
  const auto& etoken = vendorCatalogue()[2];
  EXPECT_EQ(
      etoken.LibraryPaths.at("linux"),
      (std::vector<std::string>{
          "/usr/lib/pkcs11/libeTPKCS11.so", "/usr/lib/libeTPKCS11.so", "/usr/lib64/libeTPKCS11.so",
          "/usr/lib/x86_64-linux-gnu/libeTPKCS11.so", "/usr/local/lib/libeTPKCS11.so"}));
  EXPECT_EQ(etoken.LibraryPaths.at("darwin"),
            (std::vector<std::string>{"/usr/local/lib/libeTPKCS11.dylib",
                                      "/opt/homebrew/lib/libeTPKCS11.dylib"}));
  EXPECT_EQ(etoken.LibraryPaths.at("windows")[0], "C:\\Windows\\System32\\eTPKCS11.dll");
  // Windows installed elsewhere.
  EXPECT_EQ(makeVendorCatalogue("D:\\WINNT\\")[5].LibraryPaths.at("windows")[1],
            "D:\\WINNT\\SysWOW64\\cmp11.dll");
}

// A machine of one system whose files live under a temporary directory: "C:\Windows\x.dll"
// is root/C:/Windows/x.dll, "/usr/lib/x.so" is root/usr/lib/x.so.
class FakeMachine {
 public:
  explicit FakeMachine(std::string os) : os_(std::move(os)) {}

  void install(const std::string& path) {
    std::filesystem::path file = local(path);
    std::filesystem::create_directories(file.parent_path());
    dokel::testing::writeFileBytes(file.string(), "module");
  }

  DetectionEnvironment environment() {
    return DetectionEnvironment{os_,
                                [this](const std::string& path) {
                                  probed_.push_back(path);
                                  std::error_code error;
                                  return std::filesystem::exists(local(path), error);
                                },
                                // Another system's paths: compared by their text alone.
                                {}};
  }
  bool probed(const std::string& path) const {
    return std::find(probed_.begin(), probed_.end(), path) != probed_.end();
  }

 private:
  std::string local(std::string path) const {
    if (os_ == "windows") std::replace(path.begin(), path.end(), '\\', '/');
    return dir_.path().string() + "/" + path;
  }
  std::string os_;
  dokel::testing::ScopedTempDir dir_;
  std::vector<std::string> probed_;
};

struct Detected {
  std::string id;
  std::string name;
  std::string path;
  bool operator==(const Detected&) const = default;
};
std::vector<Detected> summary(const std::vector<DetectedVendor>& detected) {
  std::vector<Detected> out;
  for (const auto& d : detected) out.push_back({d.Vendor.ID, d.Vendor.Name, d.LibraryPath});
  return out;
}
void PrintTo(const Detected& d, std::ostream* os) {
  *os << "{" << d.id << ", " << d.name << ", " << d.path << "}";
}

TEST(detectAvailableVendors, EachSystemsListAndOrder) {
  struct Case {
    const char* name;
    const char* os;
    std::vector<std::string> installed;
    std::vector<std::string> custom;
    std::vector<Detected> expected;
    std::vector<std::string> notProbed;
  };
  const Case cases[] = {
      {"System32 wins over SysWOW64",
       "windows",
       {"C:\\Windows\\System32\\akisp11.dll", "C:\\Windows\\SysWOW64\\akisp11.dll"},
       {},
       {{"akis", "AKİS", "C:\\Windows\\System32\\akisp11.dll"}},
       {"C:\\Windows\\SysWOW64\\akisp11.dll"}},
      {"only SysWOW64",
       "windows",
       {"C:\\Windows\\SysWOW64\\eTPKCS11.dll"},
       {},
       {{"etoken", "SafeNet eToken", "C:\\Windows\\SysWOW64\\eTPKCS11.dll"}},
       {}},
      {"catalogue order, not install order",
       "linux",
       {"/usr/local/lib/libcmp11.so", "/usr/lib64/libgclib.so",
        "/usr/lib/x86_64-linux-gnu/libgclib.so", "/usr/lib/pkcs11/libakisp11.so"},
       {},
       {{"akis", "AKİS", "/usr/lib/pkcs11/libakisp11.so"},
        {"gemalto", "Gemalto", "/usr/lib64/libgclib.so"},
        {"cardos", "Atos CardOS", "/usr/local/lib/libcmp11.so"}},
       {"/usr/lib/x86_64-linux-gnu/libgclib.so", "/usr/lib/libakisp11.so"}},
      {"letter case of the base name counts", "linux", {"/usr/lib/libetpkcs11.so"}, {}, {}, {}},
      {"darwin's extra AKİS directory",
       "darwin",
       {"/Library/Akis/libakisp11.dylib", "/opt/homebrew/lib/libsiecap11.dylib"},
       {},
       {{"akis", "AKİS", "/Library/Akis/libakisp11.dylib"},
        {"siemens", "Siemens CardOS", "/opt/homebrew/lib/libsiecap11.dylib"}},
       {}},
      {"empty, missing and present custom paths",
       "windows",
       {"C:\\Drivers\\eps.dll"},
       {"", "C:\\Drivers\\missing.dll", "C:\\Drivers\\eps.dll"},
       {{"custom-2", "Özel: eps.dll", "C:\\Drivers\\eps.dll"}},
       {}},
      {"custom path naming a catalogue module adds nothing",
       "windows",
       {"C:\\Windows\\System32\\akisp11.dll"},
       {"C:/Windows//System32/./akisp11.dll"},
       {{"akis", "AKİS", "C:\\Windows\\System32\\akisp11.dll"}},
       {}},
      {"custom path differing in letter case is its own entry",
       "windows",
       {"C:\\Windows\\System32\\akisp11.dll", "C:\\Windows\\system32\\akisp11.dll"},
       {"C:\\Windows\\system32\\akisp11.dll"},
       {{"akis", "AKİS", "C:\\Windows\\System32\\akisp11.dll"},
        {"custom-0", "Özel: akisp11.dll", "C:\\Windows\\system32\\akisp11.dll"}},
       {}},
      {"same custom path twice keeps the first position",
       "linux",
       {"/opt/vendor/lib/libp11.so"},
       {"/opt/vendor/lib/libp11.so", "/opt/vendor/lib/../lib/libp11.so"},
       {{"custom-0", "Özel: libp11.so", "/opt/vendor/lib/libp11.so"}},
       {}},
      {"custom path under linux keeps its text",
       "linux",
       {"/usr/lib/x86_64-linux-gnu/libgclib.so", "/opt/x/libcustom.so"},
       {"/usr/lib/x86_64-linux-gnu//libgclib.so", "/opt/x/./libcustom.so"},
       {{"gemalto", "Gemalto", "/usr/lib/x86_64-linux-gnu/libgclib.so"},
        {"custom-1", "Özel: libcustom.so", "/opt/x/./libcustom.so"}},
       {}},
      {"nothing installed", "linux", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake machine's files live on the real file system, which on Windows cannot tell the
    // two names apart.
    if (platform::runningOnWindows() &&
        std::string_view(c.name) == "letter case of the base name counts") {
      continue;
    }
    FakeMachine machine(c.os);
    for (const auto& path : c.installed) machine.install(path);
    auto detected = detectAvailableVendors(vendorCatalogue(), c.custom, machine.environment());
    EXPECT_EQ(summary(detected), c.expected);
    for (const auto& path : c.notProbed) EXPECT_FALSE(machine.probed(path)) << path;
    for (const auto& d : detected) {
      if (d.Vendor.ID.starts_with("custom-")) {
        EXPECT_TRUE(d.Vendor.LibraryPaths.empty());
      }
    }
  }
}

TEST(detectAvailableVendors, RunningSystemProbesTheRealFileSystem) {
  dokel::testing::ScopedTempDir dir;
  dokel::testing::writeFileBytes(dir.file("libvendor.so"), "module");
  auto detected = detectAvailableVendors({}, {dir.file("libvendor.so"), dir.file("nothing.so")});
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0].LibraryPath, dir.file("libvendor.so"));
  EXPECT_EQ(detected[0].Vendor.ID, "custom-0");
}

// One module file reached under several names (a link in the configuration, a hard link, the
// catalogue's own name for it) is detected once, under the first name met.
TEST(detectAvailableVendors, OneModuleFileUnderSeveralNames) {
  if (platform::runningOnWindows()) GTEST_SKIP() << "Windows compares module paths by text";
  namespace fs = std::filesystem;
  dokel::testing::ScopedTempDir dir;
  fs::create_directories(dir.path() / "lib");
  fs::create_directories(dir.path() / "pkcs11");
  const std::string real = dir.file("lib/libcard.so");
  const std::string other = dir.file("lib/libother.so");
  const std::string link = dir.file("pkcs11/libcard.so");
  const std::string hard = dir.file("hard.so");
  const std::string dangling = dir.file("pkcs11/gone.so");
  dokel::testing::writeFileBytes(real, "module");
  dokel::testing::writeFileBytes(other, "other module");
  fs::create_symlink("../lib/libcard.so", link);
  fs::create_hard_link(real, hard);
  fs::create_symlink("../lib/absent.so", dangling);

  Vendor vendor{"Kart", "kart", {{currentOsKey(), {dir.file("missing.so"), link, real}}}};
  struct Case {
    const char* name;
    std::vector<Vendor> catalogue;
    std::vector<std::string> custom;
    std::vector<Detected> expected;
  };
  const Case cases[] = {
      {"configured link to the catalogue's module",
       {vendor},
       {real, hard},
       {{"kart", "Kart", link}}},
      {"the configuration's link comes before the registration's real name",
       {},
       {link, dangling, real, other, hard},
       {{"custom-0", "Özel: libcard.so", link}, {"custom-3", "Özel: libother.so", other}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(detectAvailableVendors(c.catalogue, c.custom)), c.expected);
  }
}

}  // namespace
}  // namespace dokel::pkcs11
