#include "http/multipart_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "http/media_type.h"
#include "http/multipart_test_parts.h"
#include "http/recording_context.h"
#include "support/open_descriptors.h"
#include "support/temp_dir.h"

namespace dokel::http {
namespace {

namespace fs = std::filesystem;
using namespace test_parts;

TEST(MultipartReaderTest, ReadsFilePartsInAnyChunking) {
  // Data that looks like a boundary but is not one, binary bytes, an empty file.
  const std::string content = std::string("a\r\n--XyZX\r\n--Xy\0\xff", 17) + "\r\n-";
  const std::string body =
      "preamble\r\n" + filePart("content", content) +
      "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nplain\r\n" +
      filePart("sign", "") +
      "--XyZ  \t\r\ncontent-disposition: form-data; name=\"x\"; "
      "filename*=UTF-8''%C3%A7.txt\r\n\r\nq\r\n--XyZ--\r\nepilogue";
  for (std::size_t chunk : {1u, 3u, 7u, 65536u}) {
    SCOPED_TRACE(chunk);
    auto form = readMultipartForm(kType, pieces(body, chunk));
    ASSERT_TRUE(form) << form.error().text();
    ASSERT_NE(form->file("content"), nullptr);
    EXPECT_EQ(*form->file("content")->readAll(), content);
    EXPECT_EQ(form->file("content")->fileName(), "f.bin");
    ASSERT_NE(form->file("sign"), nullptr);
    EXPECT_EQ(*form->file("sign")->readAll(), "");
    ASSERT_NE(form->file("x"), nullptr);
    EXPECT_EQ(*form->file("x")->readAll(), "q");
    EXPECT_EQ(form->file("note"), nullptr);  // a plain value is not a file
    EXPECT_EQ(form->files().size(), 3u);
  }
}

TEST(MultipartReaderTest, FieldsFilterAndFirstPartWins) {
  const std::string body = filePart("a", "1") + filePart("b", "2") + filePart("a", "3") + "--XyZ--";
  MultipartOptions options;
  options.fields = {"a"};
  auto form = readMultipartForm(kType, pieces(body, 100), options);
  ASSERT_TRUE(form) << form.error().text();
  ASSERT_EQ(form->files().size(), 1u);
  EXPECT_EQ(*form->file("a")->readAll(), "1");
}

TEST(MultipartReaderTest, FileSizeLimitPerField) {
  const testing::ScopedTempDir dir;
  MultipartOptions options;
  options.memoryBudget = 4;  // the limit holds for spooled parts as well
  options.spoolDir = dir.path();
  options.maxFileBytes = {{"sign", 8}};
  struct Case {
    const char* name;
    std::string body;
    const char* tooLarge;  // the field refused, or nullptr
  };
  const Case cases[] = {
      {"at the limit", filePart("sign", std::string(8, 's')), nullptr},
      {"one byte over", filePart("sign", std::string(9, 's')), "sign"},
      {"over, after a part at the limit",
       filePart("sign", std::string(8, 's')) + filePart("content", "c") +
           filePart("sign", std::string(100, 's')),
       nullptr},  // only the kept (first) part of a name is measured
      {"another field is not limited", filePart("content", std::string(100, 'c')), nullptr},
      {"a plain value is not limited",
       "--XyZ\r\nContent-Disposition: form-data; name=\"sign\"\r\n\r\n" + std::string(100, 'v') +
           "\r\n",
       nullptr},
  };
  const auto descriptorsBefore = testing::openDescriptorCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = readMultipartForm(kType, pieces(c.body + "--XyZ--", 3), options);
    if (c.tooLarge == nullptr) {
      ASSERT_TRUE(form) << form.error().text();
      continue;
    }
    ASSERT_FALSE(form);
    const auto* payload = form.error().find<FilePartTooLarge>();
    ASSERT_NE(payload, nullptr) << form.error().text();
    EXPECT_EQ(payload->field, c.tooLarge);
    if (descriptorsBefore) {
      EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);
    }
  }
}

TEST(MultipartReaderTest, RefusesWhatIsNotAMultipartForm) {
  const char* types[] = {
      "application/json",
      "multipart/form-data",
      "multipart/mixed; boundary=XyZ",
      "multipart/form-data; boundary=",
      "multipart/form-data; boundary=\"a b \"",
      "multipart/form-data; boundary=\"a\\\"b\"",
      "multipart/form-data; boundary=XyZ; boundary=Other",
      "multipart/form-data boundary=XyZ",
  };
  for (const char* type : types) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(readMultipartForm(type, pieces(filePart("a", "1") + "--XyZ--", 10)));
  }
  EXPECT_EQ(*multipartBoundary("Multipart/Form-Data ; Boundary=\"----WebKit 7\""), "----WebKit 7");
}

TEST(MultipartReaderTest, StrictAboutTheBody) {
  const std::string part = filePart("a", "1");
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"empty body", ""},
      {"no closing delimiter", part},
      {"body ends inside a part", part + "--XyZ\r\nContent-Disposition: form-data; name=\"b\""},
      {"line feeds only",
       "--XyZ\nContent-Disposition: form-data; name=\"a\"; filename=\"f\"\n\n1"
       "\n--XyZ--"},
      {"junk after a boundary", "--XyZ junk\r\n\r\n1\r\n--XyZ--"},
      {"header without colon", "--XyZ\r\nContent-Disposition form-data\r\n\r\n1\r\n--XyZ--"},
      {"folded header",
       "--XyZ\r\nContent-Disposition: form-data;\r\n name=\"a\"\r\n\r\n1\r\n--XyZ--"},
      {"bad disposition", "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\n1\r\n--XyZ--"},
      {"huge headers", "--XyZ\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n1\r\n--XyZ--"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(readMultipartForm(kType, pieces(c.body, 5)));
  }
  MultipartOptions twoParts;
  twoParts.maxParts = 2;
  EXPECT_TRUE(readMultipartForm(kType, pieces(part + part + "--XyZ--", 9), twoParts));
  EXPECT_FALSE(readMultipartForm(kType, pieces(part + part + part + "--XyZ--", 9), twoParts));
}

TEST(MultipartReaderTest, ReadsTheRequestAndPassesReadErrorsOn) {
  testing::RecordingContext ctx("POST", "/api/inspect-signature");
  ctx.requestHeaders = {{"content-type", kType}};
  ctx.requestBody = filePart("content", "hello") + "--XyZ--\r\n";
  auto form = readMultipartForm(ctx);
  ASSERT_TRUE(form) << form.error().text();
  EXPECT_EQ(*form->file("content")->readAll(), "hello");

  testing::RecordingContext noType("POST", "/");
  noType.requestBody = ctx.requestBody;
  EXPECT_FALSE(readMultipartForm(noType));

  BodyPull broken = [](char*, std::size_t) -> Result<std::size_t> { return fail("timeout"); };
  auto failed = readMultipartForm(kType, broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "read body: timeout");
}

}  // namespace
}  // namespace dokel::http
