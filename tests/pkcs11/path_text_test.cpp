#include "pkcs11/path_text.h"

#include <gtest/gtest.h>

namespace dokel::pkcs11 {
namespace {

TEST(PathText, LexicalNormalisation) {
  struct Case {
    const char* path;
    bool windows;
    const char* normal;
  };
  const Case cases[] = {
      {"/usr/lib//x86_64-linux-gnu/./libakisp11.so", false,
       "/usr/lib/x86_64-linux-gnu/libakisp11.so"},
      {"/usr/local/lib/../lib/libcmp11.so", false, "/usr/local/lib/libcmp11.so"},
      {"/usr/lib/pkcs11/", false, "/usr/lib/pkcs11"},
      {"/../x.so", false, "/x.so"},
      {"../a/./b/..", false, "../a"},
      {"../../x/..", false, "../.."},
      {"a/..", false, "."},
      {"", false, "."},
      {"/", false, "/"},
      {"C:/Windows/System32/akisp11.dll", true, "C:\\Windows\\System32\\akisp11.dll"},
      {"C:\\Windows\\\\System32\\.\\..\\System32\\akisp11.dll", true,
       "C:\\Windows\\System32\\akisp11.dll"},
      {"C:\\Windows\\System32\\", true, "C:\\Windows\\System32"},
      {"\\\\server\\share\\drivers\\..\\eps.dll", true, "\\\\server\\share\\eps.dll"},
      {"C:\\..\\eps.dll", true, "C:\\eps.dll"},
      // Outside Windows a backslash is an ordinary character.
      {"/opt/a\\b/../c.so", false, "/opt/c.so"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lexicallyNormalPath(c.path, c.windows), c.normal) << c.path;
  }
}

TEST(PathText, BaseName) {
  struct Case {
    const char* path;
    bool windows;
    const char* base;
  };
  const Case cases[] = {
      {"/usr/lib/libakisp11.so", false, "libakisp11.so"},
      {"/usr/lib/pkcs11/", false, "pkcs11"},
      {"eps.dll", false, "eps.dll"},
      {"C:\\drivers\\eps.dll", true, "eps.dll"},
      {"C:/drivers/eps.dll", true, "eps.dll"},
      {"C:eps.dll", true, "eps.dll"},
      {"C:\\drivers\\eps.dll", false, "C:\\drivers\\eps.dll"},
      {"/", false, "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(pathBaseName(c.path, c.windows), c.base) << c.path;
}

}  // namespace
}  // namespace dokel::pkcs11
