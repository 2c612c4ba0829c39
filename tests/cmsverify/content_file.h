#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

namespace dokel::cmsverify::test {

// Content in an unnamed temporary file, as the inspection route keeps a large part.
class ContentFile {
 public:
  explicit ContentFile(std::string_view bytes) : file_(std::tmpfile()) {
    EXPECT_NE(file_, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file_), bytes.size());
    EXPECT_EQ(std::fflush(file_), 0);  // the offset stays at the end: readers must rewind
  }
  ~ContentFile() { std::fclose(file_); }
  int fd() const { return ::fileno(file_); }

 private:
  std::FILE* file_;
};

}  // namespace dokel::cmsverify::test
