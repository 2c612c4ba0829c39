#include "api/verify_signature_handler.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cards/certificate_text.h"
#include "cmsverify/cms_samples.h"
#include "fixtures/test_pki.h"
#include "http/recording_context.h"
#include "http/test_client.h"
#include "http/test_server.h"
#include "trustroots/trust_test_data.h"

namespace dokel::api {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr std::string_view kContent = "<belge>içerik & <veri/></belge>";
constexpr const char* kMultipart = "Content-Type: multipart/form-data; boundary=sInIr";

std::string filePart(const std::string& field, std::string_view data) {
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
  return filePart("content", content) + filePart("sign", sign) + "--sInIr--\r\n";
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
  testing::TestServer server(InspectSignatureHandler(options()));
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
      {"unterminated form", "POST", multipart, filePart("content", kContent), 400,
       expectedMultipart},
      {"content as a plain value", "POST", multipart,
       "--sInIr\r\nContent-Disposition: form-data; name=\"content\"\r\n\r\nx\r\n" +
           filePart("sign", sgn) + "--sInIr--\r\n",
       400, noContent},
      {"both missing", "POST", multipart, "--sInIr--\r\n", 400, noContent},
      {"no sign part", "POST", multipart, filePart("content", kContent) + "--sInIr--\r\n", 400,
       "{\"code\":\"missing_files\",\"message\":\"sign alanı eksik.\"}\n"},
      {"sign is no CMS", "POST", multipart, formOf(kContent, "not a signature"), 400,
       "{\"code\":\"invalid_signature_payload\",\"message\":\"CMS imza çözümlenemedi.\"}\n"},
  };
  const http::Handler handler = InspectSignatureHandler(options());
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

TEST_F(InspectSignatureHandlerTest, LargePartsAreSpooledAndRemovedAfterTheRequest) {
  const fs::path dir = fs::temp_directory_path() / ("dokel-inspect-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  InspectSignatureOptions o = options();
  o.form.memoryBudget = 1024;
  o.form.spoolDir = dir;
  const std::string bigContent(100 * 1024, 'x');
  const std::string sgn = cmsverify::samples::helperSigned(bigContent, chain_->signer);
  testing::RecordingContext ctx("POST", "/api/inspect-signature");
  ctx.requestHeaders = {{"Content-Type", "multipart/form-data; boundary=sInIr"}};
  ctx.requestBody = formOf(bigContent, sgn);
  // Both parts exceed the budget together; nothing is left once the handler has answered.
  InspectSignatureHandler(o)(ctx);
  EXPECT_EQ(ctx.status, 200);
  EXPECT_TRUE(ctx.body.ends_with("\"invalidCount\":0}\n")) << ctx.body;
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

TEST_F(InspectSignatureHandlerTest, BuiltInTrustData) {
  testing::RecordingContext ctx("POST", "/api/inspect-signature");
  ctx.requestHeaders = {{"Content-Type", "multipart/form-data; boundary=sInIr"}};
  ctx.requestBody = formOf(kContent, cmsverify::samples::helperSigned(kContent, chain_->signer));
  InspectSignatureHandler()(ctx);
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
