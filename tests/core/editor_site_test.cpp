/*
 * Checks that hostOf reduces a URL to its host and that page addresses are built on the configured
 * editor URL.
 */
#include "core/editor_site.h"

#include <gtest/gtest.h>

#include "build_config.h"

namespace dokel::editor {
namespace {

TEST(EditorSiteTest, HostOfKeepsOnlyTheHostName) {
  EXPECT_EQ(hostOf("https://editor.dokel.example"), "editor.dokel.example");
  EXPECT_EQ(hostOf("https://editor.dokel.example/"), "editor.dokel.example");
  // Port and path both go; the next case shows that a missing scheme is accepted too.
  EXPECT_EQ(hostOf("https://editor.dokel.example:8443/x"), "editor.dokel.example");
  EXPECT_EQ(hostOf("editor.dokel.example"), "editor.dokel.example");
}

TEST(EditorSiteTest, PagesAreOnTheBuildsSite) {
  EXPECT_EQ(pageUrl(kStatusPagePath), std::string(build::kEditorUrl) + "/helper-durumu");
  EXPECT_EQ(pageUrl(kCertificateGuidePath),
            std::string(build::kEditorUrl) + "/nuvari-sertifika-bulunamadi");
  EXPECT_EQ(siteHost(), hostOf(build::kEditorUrl));
}

}  // namespace
}  // namespace dokel::editor
