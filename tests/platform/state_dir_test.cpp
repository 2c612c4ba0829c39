#include "platform/state_dir.h"
#include "platform/system_family.h"

#include <gtest/gtest.h>

#include <map>

namespace dokel {
namespace {

class FakeEnvironment final : public platform::Environment {
 public:
  explicit FakeEnvironment(std::map<std::string, std::string, std::less<>> vars)
      : vars_(std::move(vars)) {}
  std::string get(std::string_view name) const override {
    auto it = vars_.find(name);
    return it == vars_.end() ? "" : it->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

TEST(HelperStateDirTest, LocalAppDataThenUserProfileThenTheXdgStateBase) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    const char* want;
  };
  const std::vector<Case> windowsCases = {
      {{{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}, {"USERPROFILE", "C:\\Users\\v"}},
       "C:\\Users\\u\\AppData\\Local\\NuvariDokel"},
      // A profile folder with a Turkish letter keeps its UTF-8 bytes.
      {{{"LOCALAPPDATA", "C:\\Users\\\xC5\x9Eule\\AppData\\Local"}},
       "C:\\Users\\\xC5\x9Eule\\AppData\\Local\\NuvariDokel"},
      {{{"LOCALAPPDATA", ""}, {"USERPROFILE", "C:\\Users\\v"}},
       "C:\\Users\\v\\AppData\\Local\\NuvariDokel"},
      // Neither set: the relative AppData\Local; the XDG variables mean nothing here.
      {{{"XDG_STATE_HOME", "/xs"}, {"HOME", "/h"}}, "AppData\\Local\\NuvariDokel"},
  };
  const std::vector<Case> linuxCases = {
      {{{"LOCALAPPDATA", "/la"}, {"USERPROFILE", "/up"}, {"HOME", "/h"}}, "/la/NuvariDokel"},
      {{{"LOCALAPPDATA", ""}, {"USERPROFILE", "/up"}}, "/up/AppData/Local/NuvariDokel"},
      {{{"XDG_STATE_HOME", "/xs"}, {"HOME", "/h"}}, "/xs/NuvariDokel"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/state/NuvariDokel"},
  };
  const std::vector<Case>& cases = platform::runningOnWindows() ? windowsCases : linuxCases;
  for (const auto& c : cases) {
    EXPECT_EQ(platform::helperStateDir(FakeEnvironment(c.env)), c.want);
  }
}

}  // namespace
}  // namespace dokel
