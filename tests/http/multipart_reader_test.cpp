#include "http/multipart_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "http/media_type.h"
#include "http/recording_context.h"

namespace dokel::http {
namespace {

namespace fs = std::filesystem;

constexpr const char* kType = "multipart/form-data; boundary=XyZ";

// A body pulled in pieces of at most chunk bytes.
BodyPull pieces(const std::string& body, std::size_t chunk) {
  auto pos = std::make_shared<std::size_t>(0);
  return [body, chunk, pos](char* buf, std::size_t n) -> Result<std::size_t> {
    const std::size_t take = std::min({n, chunk, body.size() - *pos});
    std::memcpy(buf, body.data() + *pos, take);
    *pos += take;
    return take;
  };
}

std::string filePart(const std::string& field, const std::string& data,
                     const std::string& fileName = "f.bin") {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}

[[maybe_unused]] std::size_t filesIn(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

class SpoolDir {
 public:
  SpoolDir() : path_(fs::temp_directory_path() / ("dokel-mp-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~SpoolDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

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

#ifndef _WIN32
// The spool files' kernel-level properties (no name, private mode, where they live, that none is
// left open) are read through /proc, so these checks are Linux's.
std::size_t openDescriptors() {
  return filesIn("/proc/self/fd");
}

// Where the descriptor's file lives, as the kernel names it.
std::string linkOf(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

TEST(MultipartReaderTest, PartsBeyondTheMemoryBudgetAreSpooledToUnnamedFiles) {
  SpoolDir dir;
  MultipartOptions options;
  options.memoryBudget = 10;
  options.spoolDir = dir.path();
  const std::string big(25, 'B');
  const std::string body = filePart("exact", std::string(10, 'e')) + filePart("big", big) +
                           filePart("small", "s") + "--XyZ--\r\n";
  const std::size_t descriptorsBefore = openDescriptors();
  {
    // The directory stays empty while the parts are spooled, not only afterwards.
    BodyPull pull = pieces(body, 4);
    std::size_t pulls = 0;
    BodyPull watched = [&](char* buf, std::size_t n) {
      ++pulls;
      EXPECT_EQ(filesIn(dir.path()), 0u) << "at pull " << pulls;
      return pull(buf, n);
    };
    auto form = readMultipartForm(kType, watched, options);
    ASSERT_TRUE(form) << form.error().text();
    EXPECT_GE(pulls, body.size() / 4);  // checked all along the body
    // The first part uses the whole budget, so even the one-byte part goes to disk.
    EXPECT_FALSE(form->file("exact")->spooled());
    EXPECT_EQ(form->file("exact")->spoolDescriptor(), -1);
    EXPECT_EQ(form->file("exact")->memoryContents(), std::string(10, 'e'));
    ASSERT_TRUE(form->file("big")->spooled());
    EXPECT_TRUE(form->file("small")->spooled());
    EXPECT_EQ(filesIn(dir.path()), 0u);
    EXPECT_EQ(openDescriptors(), descriptorsBefore + 2);

    const int fd = form->file("big")->spoolDescriptor();
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);  // no name anywhere
    const std::string link = linkOf(fd);
    EXPECT_TRUE(link.starts_with(dir.path().string() + "/")) << link;
    EXPECT_TRUE(link.ends_with(" (deleted)")) << link;

    EXPECT_EQ(*form->file("big")->readAll(), big);
    EXPECT_EQ(form->file("big")->size(), 25u);
    EXPECT_EQ(form->file("big")->memoryContents(), "");
    EXPECT_EQ(*form->file("exact")->readAll(), std::string(10, 'e'));
  }
  EXPECT_EQ(openDescriptors(), descriptorsBefore);

  // A form that fails after spooling closes its files too.
  auto broken = readMultipartForm(kType, pieces(filePart("big", big), 4), options);
  EXPECT_FALSE(broken);
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  EXPECT_EQ(filesIn(dir.path()), 0u);
}

TEST(MultipartReaderTest, SpoolsToTheSystemTemporaryDirectoryByDefault) {
  SpoolDir dir;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  MultipartOptions options;
  options.memoryBudget = 0;
  auto form = readMultipartForm(kType, pieces(filePart("a", "data") + "--XyZ--", 3), options);
  if (old != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(form) << form.error().text();
  ASSERT_TRUE(form->file("a")->spooled());
  EXPECT_TRUE(linkOf(form->file("a")->spoolDescriptor()).starts_with(dir.path().string() + "/"));
  EXPECT_EQ(filesIn(dir.path()), 0u);
  EXPECT_EQ(*form->file("a")->readAll(), "data");

  options.spoolDir = dir.path() / "missing";
  auto nowhere = readMultipartForm(kType, pieces(filePart("a", "data") + "--XyZ--", 3), options);
  EXPECT_FALSE(nowhere);
}

#endif  // _WIN32

TEST(MultipartReaderTest, FileSizeLimitPerField) {
  SpoolDir dir;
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
#ifndef _WIN32
  const std::size_t descriptorsBefore = openDescriptors();
#endif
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
#ifndef _WIN32
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
#endif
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
