#include "api/inspect_signature_handler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "cards/certificate_text.h"
#include "fixtures/test_pki.h"
#include "http/recording_context.h"
#include "http/routed.h"
#include "support/cms/cms_samples.h"
#include "support/http_test_client.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/open_descriptors.h"
#include "support/temp_dir.h"
#include "trustroots/trust_test_data.h"

namespace dokel::api {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr std::string_view kContent = "<belge>içerik & <veri/></belge>";
constexpr const char* kMultipart = "Content-Type: multipart/form-data; boundary=sInIr";

std::string fileField(const std::string& field, std::string_view data) {
  return "--sInIr\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + field +
         ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string(data) + "\r\n";
}
std::string utcText(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string formOf(std::string_view content, std::string_view sign) {
  return fileField("content", content) + fileField("sign", sign) + "--sInIr--\r\n";
}

// The request as the editor sends it: a form with the boundary the fields above use.
void asForm(testing::RecordingContext& ctx, std::string body) {
  ctx.requestHeaders = {{"Content-Type", "multipart/form-data; boundary=sInIr"}};
  ctx.requestBody = std::move(body);
}

class InspectSignatureHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chain_ = new testing::Chain(testing::makeChain());
    trust_ = new trustroots::TrustRoots([] { return trustroots::testdata::trustDataFor(*chain_); });
  }
  static void TearDownTestSuite() {
    delete trust_;
    delete chain_;
  }
  static InspectSignatureOptions options() {
    InspectSignatureOptions o;
    o.inspect.trust = trust_;
    return o;
  }
  static std::string expectedEntry(const testing::Issued& signer, std::string_view signedAt) {
    const X509* cert = signer.cert.get();
    return "{\"signerCommonName\":\"Test Signer\",\"signerSubject\":\"Test Signer\","
           "\"signerSerial\":\"" +
           cards::serialNumberDecimal(cert) + "\",\"signedAt\":\"" + std::string(signedAt) +
           "\",\"issuerCommonName\":\"Test Qualified Signing CA\",\"validFrom\":\"" +
           cards::certificateTimeText(X509_get0_notBefore(cert)) + "\",\"validTo\":\"" +
           cards::certificateTimeText(X509_get0_notAfter(cert)) +
           "\",\"keyUsages\":[\"Elektronik imza\",\"İnkar edememezlik\"],\"qualified\":true,"
           "\"maskedIdentityNo\":\"12*******01\"}";
  }

  static testing::Chain* chain_;
  static trustroots::TrustRoots* trust_;
};
testing::Chain* InspectSignatureHandlerTest::chain_ = nullptr;
trustroots::TrustRoots* InspectSignatureHandlerTest::trust_ = nullptr;

TEST_F(InspectSignatureHandlerTest, InspectsHelperAndOpenSslFilesOverARealRequest) {
  testing::TestServer server(inspectSignatureHandler(options()));
  // The test chain's signer became valid a day ago: sign an hour ago.
  const auto recent = floor<seconds>(system_clock::now()) - 1h;

  const std::string helperFile = cmsverify::samples::helperSigned(kContent, chain_->signer, recent);
  auto reply = testing::exchange(server.port, "POST", "/api/inspect-signature", {kMultipart},
                                 formOf(kContent, helperFile));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->header("content-type"), "application/json");
  const std::string recentText = utcText(system_clock::to_time_t(recent));
  EXPECT_EQ(reply->body, "{\"signatures\":[" + expectedEntry(chain_->signer, recentText) +
                             "],\"invalidCount\":0}\n");

  const std::time_t opensslTime = system_clock::to_time_t(recent);
  cmsverify::samples::OpenSslSigner bySigner;
  bySigner.issued = &chain_->signer;
  bySigner.signingTime = opensslTime;
  const std::string opensslFile =
      cmsverify::samples::opensslSigned(kContent, {bySigner}, {}, /*streamed=*/true);
  reply = testing::exchange(server.port, "POST", "/api/inspect-signature", {kMultipart},
                            formOf(kContent, opensslFile));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"signatures\":[" + expectedEntry(chain_->signer, recentText) +
                             "],\"invalidCount\":0}\n");

  // Changed content: no valid signer, and an empty array rather than null.
  reply = testing::exchange(server.port, "POST", "/api/inspect-signature", {kMultipart},
                            formOf("<belge>değişti</belge>", helperFile));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"signatures\":[],\"invalidCount\":1}\n");
}

TEST_F(InspectSignatureHandlerTest, ErrorAnswers) {
  const std::string sgn = cmsverify::samples::helperSigned(kContent, chain_->signer);
  struct Case {
    const char* name;
    std::string method;
    std::string contentType;
    std::string body;
    int status;
    std::string answer;
  };
  const std::string multipart = "multipart/form-data; boundary=sInIr";
  const std::string expectedMultipart =
      "{\"code\":\"expected_multipart\",\"message\":\"multipart/form-data bekleniyor.\"}\n";
  const std::string noContent =
      "{\"code\":\"missing_files\",\"message\":\"content alanı eksik.\"}\n";
  const Case cases[] = {
      {"GET", "GET", "", "", 405, "method not allowed\n"},
      {"JSON body", "POST", "application/json", "{\"content\":\"x\"}", 400, expectedMultipart},
      {"unterminated form", "POST", multipart, fileField("content", kContent), 400,
       expectedMultipart},
      {"content as a plain value", "POST", multipart,
       "--sInIr\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\nx\r\n" +
           fileField("sign", sgn) + "--sInIr--\r\n",
       400, noContent},
      {"both missing", "POST", multipart, "--sInIr--\r\n", 400, noContent},
      {"no sign field", "POST", multipart, fileField("content", kContent) + "--sInIr--\r\n", 400,
       "{\"code\":\"missing_files\",\"message\":\"sign alanı eksik.\"}\n"},
      {"sign is no CMS", "POST", multipart, formOf(kContent, "not a signature"), 400,
       "{\"code\":\"invalid_signature_payload\",\"message\":\"CMS imza çözümlenemedi.\"}\n"},
  };
  const http::Handler handler =
      testing::routed("/api/inspect-signature", "POST", inspectSignatureHandler(options()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingContext ctx(c.method, "/api/inspect-signature");
    if (!c.contentType.empty()) ctx.requestHeaders = {{"Content-Type", c.contentType}};
    ctx.requestBody = c.body;
    handler(ctx);
    EXPECT_EQ(ctx.status, c.status);
    EXPECT_EQ(ctx.body, c.answer);
    EXPECT_EQ(ctx.responseHeader("Content-Type"),
              c.status == 405 ? "text/plain; charset=utf-8" : "application/json");
  }
}

TEST_F(InspectSignatureHandlerTest, SpooledFieldsGoWithTheRequestOnEveryPath) {
  const testing::ScopedTempDir spool;
  const fs::path dir = spool.path();
  InspectSignatureOptions o = options();
  o.form.memoryBudget = 1024;
  o.form.spoolDir = dir;
  o.signFieldLimit = 200 * 1024;
  const std::string bigContent(100 * 1024, 'x');
  const std::string sgn = cmsverify::samples::helperSigned(bigContent, chain_->signer);
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  // Every answer comes after the content field went to disk.
  const Case cases[] = {
      {"both fields spooled, valid", formOf(bigContent, sgn), 200},
      {"no sign field", fileField("content", bigContent) + "--sInIr--\r\n", 400},
      {"sign is no CMS", formOf(bigContent, std::string(5000, 's')), 400},
      {"sign field too large", formOf(bigContent, std::string(200 * 1024 + 1, 's')), 413},
      {"form cut off in the sign field",
       formOf(bigContent, sgn).substr(0, bigContent.size() + 1000), 400},
  };
  const auto descriptorsBefore = testing::openDescriptorCount();
  const http::Handler handler = inspectSignatureHandler(o);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingContext ctx("POST", "/api/inspect-signature");
    asForm(ctx, c.body);
    handler(ctx);
    EXPECT_EQ(ctx.status, c.status) << ctx.body;
    EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore);
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

TEST_F(InspectSignatureHandlerTest, SizeLimits) {
  InspectSignatureOptions o = options();
  o.signFieldLimit = 4096;
  o.requestLimit = 64 * 1024;
  const std::string signTooLarge =
      "{\"code\":\"file_too_large\",\"message\":\"Dosya 32 MB'tan büyük.\"}\n";
  const std::string requestTooLarge =
      "{\"code\":\"file_too_large\",\"message\":\"Dosya 512 MB'tan büyük.\"}\n";
  const std::string sgn = cmsverify::samples::helperSigned(kContent, chain_->signer);
  ASSERT_LT(sgn.size(), 4096u);
  const std::string contentOverTheSignLimit(8192, 'c');
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;  // empty: not compared
  };
  const Case cases[] = {
      {"sign field at its limit", formOf(kContent, std::string(4096, 's')), 400, ""},
      {"sign field one byte over", formOf(kContent, std::string(4097, 's')), 413, signTooLarge},
      {"sign field over, sent first",
       fileField("sign", std::string(5000, 's')) + fileField("content", kContent) + "--sInIr--\r\n",
       413, signTooLarge},
      {"the sign limit is not the content's",
       formOf(contentOverTheSignLimit,
              cmsverify::samples::helperSigned(contentOverTheSignLimit, chain_->signer)),
       200, ""},
      {"request over its limit", formOf(std::string(64 * 1024, 'c'), sgn), 413, requestTooLarge},
  };
  const http::Handler handler = inspectSignatureHandler(o);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingContext ctx("POST", "/api/inspect-signature");
    asForm(ctx, c.body);
    handler(ctx);
    EXPECT_EQ(ctx.status, c.status) << ctx.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(ctx.body, c.answer);
    }
    EXPECT_EQ(ctx.responseHeader("Content-Type"), "application/json");
  }
}

TEST_F(InspectSignatureHandlerTest, RequestLimitOverARealConnection) {
  // The default limit: a declared length one byte over it is refused before any body is sent.
  EXPECT_EQ(InspectSignatureOptions{}.requestLimit, 512ull * 1024 * 1024);
  EXPECT_EQ(InspectSignatureOptions{}.signFieldLimit, 32ull * 1024 * 1024);
  {
    testing::TestServer server(inspectSignatureHandler(options()));
    testing::TestConnection conn(server.port);
    ASSERT_TRUE(
        conn.send("POST /api/inspect-signature HTTP/1.1\r\nHost: x\r\n" + std::string(kMultipart) +
                  "\r\nContent-Length: " + std::to_string(512ull * 1024 * 1024 + 1) + "\r\n\r\n"));
    auto reply = conn.readReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_EQ(reply->body,
              "{\"code\":\"file_too_large\",\"message\":\"Dosya 512 MB'tan büyük.\"}\n");
  }
  // A chunked body has no declared length: it is cut once it passes the limit, while the client
  // is still sending.
  InspectSignatureOptions o = options();
  o.requestLimit = 1 << 20;
  testing::TestServer server(inspectSignatureHandler(o));
  testing::TestConnection conn(server.port);
  ASSERT_TRUE(conn.send("POST /api/inspect-signature HTTP/1.1\r\nHost: x\r\n" +
                        std::string(kMultipart) + "\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const auto chunk = [](std::string_view data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
  };
  std::string first = fileField("content", "");
  first.resize(first.size() - 2);  // the field goes on
  ASSERT_TRUE(conn.send(chunk(first)));
  const std::string piece(64 * 1024, 'c');
  std::size_t sent = first.size();
  while (sent < (4u << 20) && conn.send(chunk(piece))) sent += piece.size();
  auto reply = conn.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
}

// Resident memory of this process, now and at its peak since the last reset, in KiB.
std::optional<std::pair<long, long>> residentKiB() {
  std::ifstream status("/proc/self/status");
  long rss = -1, peak = -1;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) rss = std::stol(line.substr(6));
    if (line.starts_with("VmHWM:")) peak = std::stol(line.substr(6));
  }
  if (rss < 0 || peak < 0) return std::nullopt;
  return std::make_pair(rss, peak);
}

TEST_F(InspectSignatureHandlerTest, LargeContentIsVerifiedWithoutBeingHeld) {
  InspectSignatureOptions o = options();
  o.form.memoryBudget = 1 << 20;
  // A small inspection first reads the handler's code in: the bound below is on what the handler
  // holds, not on the pages of code a first run touches (they move with the build's layout).
  testing::RecordingContext warmUp("POST", "/api/inspect-signature");
  asForm(warmUp, formOf(kContent, cmsverify::samples::helperSigned(kContent, chain_->signer)));
  inspectSignatureHandler(o)(warmUp);
  ASSERT_EQ(warmUp.status, 200) << warmUp.body;

  std::string content(24 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4099);
  testing::RecordingContext ctx("POST", "/api/inspect-signature");
  asForm(ctx, formOf(content, cmsverify::samples::helperSigned(content, chain_->signer)));
  std::string().swap(content);

  // Reset the peak to the current resident size (Linux: "5" to clear_refs).
  std::ofstream clearRefs("/proc/self/clear_refs");
  clearRefs << "5" << std::flush;
  if (!clearRefs) GTEST_SKIP() << "the peak resident size cannot be reset here";
  const auto before = residentKiB();
  ASSERT_TRUE(before);
  inspectSignatureHandler(o)(ctx);
  const auto after = residentKiB();
  ASSERT_TRUE(after);
  EXPECT_EQ(ctx.status, 200);
  EXPECT_TRUE(ctx.body.ends_with("\"invalidCount\":0}\n")) << ctx.body;
  // The request's 24 MiB went through a file; the handler itself held far less at any time.
  EXPECT_LT(after->second - before->first, 8 * 1024) << "peak grew by KiB";
}

// Trust data without roots refuses every signature; the log says why at start and each time.
TEST_F(InspectSignatureHandlerTest, TrustDataWithoutRootsIsLogged) {
  const std::string sgn = cmsverify::samples::helperSigned(kContent, chain_->signer);
  const std::string startLine =
      "warning|startup|Güven deposunda kök sertifika yok: imzalar doğrulanamayacak|"
      "trustroots: no root certificates found in deposit xml";
  const std::string inspectionLine =
      "warning|http|İmza doğrulanamadı: güven deposunda kök sertifika yok|"
      "trustroots: trustroots: no root certificates found in deposit xml";
  {
    testing::LogCapture log;
    trustroots::TrustRoots empty(
        [] { return trustroots::testdata::trustData(trustroots::testdata::depositXml({}, {})); });
    InspectSignatureOptions o;
    o.inspect.trust = &empty;
    http::Handler handler = inspectSignatureHandler(o);
    EXPECT_EQ(log.lines(), std::vector<std::string>{startLine});
    for (int i = 0; i < 2; ++i) {
      testing::RecordingContext ctx("POST", "/api/inspect-signature");
      asForm(ctx, formOf(kContent, sgn));
      handler(ctx);
      EXPECT_EQ(ctx.status, 400);
      EXPECT_EQ(ctx.body,
                "{\"code\":\"invalid_signature_payload\",\"message\":\"CMS imza "
                "çözümlenemedi.\"}\n");
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{startLine, inspectionLine, inspectionLine}));
  }
  // Trust data with roots, and a file that is no signature: nothing of the kind is logged.
  testing::LogCapture log;
  http::Handler handler = inspectSignatureHandler(options());
  testing::RecordingContext ctx("POST", "/api/inspect-signature");
  asForm(ctx, formOf(kContent, "not a signature"));
  handler(ctx);
  EXPECT_EQ(ctx.status, 400);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(InspectSignatureHandlerTest, BuiltInTrustData) {
  testing::RecordingContext ctx("POST", "/api/inspect-signature");
  asForm(ctx, formOf(kContent, cmsverify::samples::helperSigned(kContent, chain_->signer)));
  inspectSignatureHandler()(ctx);
#ifdef DOKEL_TRUST_PLACEHOLDER_DEPOSIT
  // The placeholder deposit has no roots: every inspection is refused.
  EXPECT_EQ(ctx.status, 400);
  EXPECT_EQ(ctx.body,
            "{\"code\":\"invalid_signature_payload\",\"message\":\"CMS imza çözümlenemedi.\"}\n");
#else
  // Official trust data: the test chain is not in it.
  EXPECT_EQ(ctx.status, 200);
  EXPECT_EQ(ctx.body, "{\"signatures\":[],\"invalidCount\":1}\n");
#endif
}

}  // namespace
}  // namespace dokel::api
