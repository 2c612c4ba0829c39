#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/hex.h"
#include "platform/processes.h"

namespace dokel::platform {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// What the file manager hands over: names with Turkish letters (outside any one ANSI code page
// together with "İ"), spaces, an empty argument, quotes and backslashes.
TEST(CommandLineArgumentsTest, AChildReadsEveryArgumentAsTheUtf8ItWasGiven) {
  const std::vector<std::string> sent = {
      "--shell",     "sign", "C:\\Belgeler\\Şube 1\\Dilekçe ğüİı.dokel", "", "a \"quoted\" word\\",
      "trailing\\\\"};
  std::vector<std::string> argv = {DOKEL_ECHO_ARGUMENTS_PATH};
  argv.insert(argv.end(), sent.begin(), sent.end());
  const CommandOutcome outcome = runCommand(argv);
  ASSERT_TRUE(outcome.status) << outcome.status.error().text() << "\n" << outcome.output;
  std::vector<std::string> expected;
  for (const auto& arg : sent) expected.push_back("[" + hexEncode(arg) + "]");
  EXPECT_EQ(lines(outcome.output), expected);
}

}  // namespace
}  // namespace dokel::platform
