// The browser start on Linux: xdg-open found on PATH gets the URL as one argument, the call
// returns without waiting for it, and the child is reaped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/open_url.h"
#include "support/desktop/fake_xdg_open.h"

namespace dokel {
namespace {

using namespace std::chrono_literals;

TEST(OpenUrl, UrlArrivesAsOneArgumentAndNoZombieRemains) {
  testing::FakeXdgOpen opener;
  // Spaces, an ampersand, quotes and a shell's specials must all pass through untouched.
  const std::string urls[] = {
      "https://editor.dokel.example/helper-durumu",
      "https://x.example/a b?c=1&d='e'\"f\"$(g)`h`;i|j",
  };
  for (const std::string& url : urls) ASSERT_TRUE(platform::openUrl(url)) << url;

  auto calls = opener.waitForCalls(2, 10s);
  ASSERT_EQ(calls.size(), 2u);
  std::vector<std::string> got{calls[0].at(0), calls[1].at(0)};
  std::sort(got.begin(), got.end());
  EXPECT_EQ(calls[0].size(), 1u);
  EXPECT_EQ(calls[1].size(), 1u);
  EXPECT_EQ(got, (std::vector<std::string>{urls[0], urls[1]}));

  EXPECT_TRUE(testing::waitForNoZombies(10s).empty());
}

TEST(OpenUrl, MissingOpenerIsAnError) {
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("PATH", "/nonexistent-dir", 1);
  auto opened = platform::openUrl("https://x.example/");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().text().find("xdg-open"), std::string::npos) << opened.error().text();
}

}  // namespace
}  // namespace dokel
