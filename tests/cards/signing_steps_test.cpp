#include "cards/signing_steps.h"

#include <gtest/gtest.h>

#include "cards/certificate_text.h"
#include "cards/dn_text.h"
#include "cards/sign_test_support.h"
#include "core/api_error.h"
#include "core/base64.h"
#include "support/decoded_document.h"

namespace dokel::cards {
namespace {

using apierror::ApiError;
using testing::KeySigner;
using testing::verifiedSigners;

const testing::Chain& chainA() {
  static const testing::Chain chain = testing::makeChain();
  return chain;
}
const testing::Chain& chainB() {
  static const testing::Chain chain = testing::makeChain();
  return chain;
}

const std::string kContent = "<icerik>Dokel belgesi ğüşİ</icerik>";

TEST(SigningStepsTest, SignsThenAppendsAParallelSigner) {
  KeySigner first(chainA().signer.key);
  const X509* certA = chainA().signer.cert.get();
  auto created = testing::signContent(certA, first, "", kContent);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->CertificateSubject, subjectText(certA));
  EXPECT_EQ(created->CertificateSerial, serialNumberDecimal(certA));
  EXPECT_EQ(verifiedSigners(created->SgnBytes, kContent, {&chainA()}), 1);
  EXPECT_EQ(verifiedSigners(created->SgnBytes, kContent + " ", {&chainA()}), 0);

  KeySigner second(chainB().signer.key);
  auto appended =
      testing::signContent(chainB().signer.cert.get(), second, created->SgnBytes, kContent);
  ASSERT_TRUE(appended) << appended.error().text();
  EXPECT_EQ(verifiedSigners(appended->SgnBytes, kContent, {&chainA(), &chainB()}), 2);
}

TEST(SigningStepsTest, CodedCmsErrorsBecomeApiErrorsBeforeTheCardSigns) {
  KeySigner signer(chainA().signer.key);
  const X509* cert = chainA().signer.cert.get();
  auto existing = testing::signContent(cert, signer, "", kContent);
  ASSERT_TRUE(existing);
  signer.calls = 0;

  struct Case {
    std::string existing;
    std::string code;
    std::string message;
  } cases[] = {
      {existing->SgnBytes, "content_mismatch",
       "Belge içeriği mevcut imzalarla uyuşmuyor. Belge imzadan sonra değiştirilmiş olabilir."},
      {"%PDF-1.7 not a signature", "invalid_existing_sgn", "Mevcut imza dosyası çözümlenemedi."},
  };
  for (const auto& c : cases) {
    auto r = testing::signContent(cert, signer, c.existing, "changed content");
    ASSERT_FALSE(r) << c.code;
    const ApiError* p = r.error().find<ApiError>();
    ASSERT_NE(p, nullptr) << c.code;
    EXPECT_EQ(p->Code, c.code);
    EXPECT_EQ(p->Message, c.message);
    EXPECT_EQ(p->PinStatus, "");
    EXPECT_EQ(batchItemErrorText(r.error()), c.message);
  }
  EXPECT_EQ(signer.calls, 0);
}

TEST(SigningStepsTest, CardErrorStaysInsideTheCmsError) {
  KeySigner signer(chainA().signer.key);
  signer.failure = apierror::makeError("sign_failed", "İmza alınamadı.");
  auto r = testing::signContent(chainA().signer.cert.get(), signer, "", kContent);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("add signer: "));
  // The single endpoint finds the card's code in the chain; a batch item reports it generically.
  ASSERT_NE(r.error().find<ApiError>(), nullptr);
  EXPECT_EQ(r.error().find<ApiError>()->Code, "sign_failed");
  EXPECT_EQ(batchItemErrorText(r.error()), "İmzalama başarısız.");
  EXPECT_EQ(batchItemErrorText(Error("plain")), "İmzalama başarısız.");
}

TEST(SigningStepsTest, Base64DecodingIgnoresLineBreaksOnly) {
  DecodedDocument document = testing::decodedDocument("PGE+\r\nYmM8\nL2E+", "");
  ASSERT_TRUE(checkDocument(document));
  auto expected = cades::contentDigestOf("<a>bc</a>");
  ASSERT_TRUE(expected);
  EXPECT_EQ(document.ContentSha256, expected->sha256);
  EXPECT_EQ(document.ExistingSgn, "");

  for (const char* bad : {"PGE+ YmM8", "PGE", "not base64!", "PGE+\tYmM8"}) {
    auto c = checkDocument(testing::decodedDocument(bad, ""));
    ASSERT_FALSE(c) << bad;
    EXPECT_EQ(c.error().find<ApiError>()->Code, "invalid_content");
    EXPECT_EQ(c.error().text(), "İçerik base64 değil.");
    auto e = checkDocument(testing::decodedDocument("PGE+", bad));
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().find<ApiError>()->Code, "invalid_existing_sgn");
  }
}

std::vector<BatchSignItem> itemsOf(const std::vector<std::string>& contents) {
  std::vector<BatchSignItem> items;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    items.push_back({"doc-" + std::to_string(i), testing::decodedDocument(contents[i])});
  }
  return items;
}

TEST(SigningStepsTest, BatchItemsFailOneByOneInPlace) {
  KeySigner signer(chainA().signer.key);
  const X509* cert = chainA().signer.cert.get();
  auto existing = testing::signContent(cert, signer, "", "other");
  ASSERT_TRUE(existing);
  auto items = itemsOf(
      {base64Encode("bir"), "***", base64Encode("iki"), base64Encode("uc"), base64Encode("dort")});
  items[2].Document = testing::decodedDocument(base64Encode("iki"), "@@");
  // An existing file over other content.
  items[3].Document =
      testing::decodedDocument(base64Encode("uc"), base64Encode(existing->SgnBytes));
  bool cardFails = false;
  signer.beforeSign = [&] {
    if (cardFails) signer.failure = apierror::makeError("sign_failed", "İmza alınamadı.");
  };
  auto results = signBatchItems(Cancellation(), cert, signer, items);
  ASSERT_EQ(results.size(), 5u);
  const std::string wantError[] = {
      "", "İçerik base64 değil.", "Mevcut imza dosyası çözümlenemedi.",
      "Belge içeriği mevcut imzalarla uyuşmuyor. Belge imzadan sonra değiştirilmiş olabilir.", ""};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(results[i].ID, "doc-" + std::to_string(i));
    EXPECT_EQ(results[i].Error, wantError[i]) << i;
    EXPECT_EQ(results[i].SgnBase64.empty(), !wantError[i].empty()) << i;
  }
  EXPECT_EQ(results[0].CertificateSubject, subjectText(cert));
  EXPECT_EQ(results[4].CertificateSerial, serialNumberDecimal(cert));
  auto sgn = base64Decode(results[4].SgnBase64);
  ASSERT_TRUE(sgn);
  EXPECT_EQ(verifiedSigners(*sgn, "dort", {&chainA()}), 1);
  // Signed documents are released as the batch goes.
  EXPECT_TRUE(items[0].Document.ContentTextLength == 0 && items[0].Document.ContentSha256.empty());
  EXPECT_TRUE(items[3].Document.ExistingSgn.empty());

  // A card refusing one signature fails that item only.
  auto more = itemsOf({base64Encode("a"), base64Encode("b"), base64Encode("c")});
  int n = 0;
  signer.failure.reset();
  signer.beforeSign = [&] {
    signer.failure.reset();
    if (++n == 2) signer.failure = apierror::makeError("sign_failed", "İmza alınamadı.");
  };
  results = signBatchItems(Cancellation(), cert, signer, more);
  EXPECT_EQ(results[0].Error, "");
  EXPECT_EQ(results[1].Error, "İmzalama başarısız.");
  EXPECT_EQ(results[2].Error, "");
}

TEST(SigningStepsTest, CancellationBetweenItemsTellsTimeoutFromAbandon) {
  using Clock = Cancellation::Clock;
  struct Case {
    const char* name;
    bool deadline;  // the clock passes the deadline during the second signature
    bool gone;      // the client leaves during the second signature
    const char* want;
  } cases[] = {
      {"client gone", false, true, "İstek iptal edildi."},
      {"deadline passed", true, false, "İstek zaman aşımına uğradı."},
      {"both: the deadline decides", true, true, "İstek zaman aşımına uğradı."},
  };
  for (const auto& c : cases) {
    const Clock::time_point start{};
    Clock::time_point now = start;
    bool gone = false;
    Cancellation cancellation(
        c.deadline ? std::optional(start + std::chrono::seconds(75)) : std::nullopt,
        [&] { return now; }, [&] { return gone; });
    KeySigner signer(chainA().signer.key);
    signer.beforeSign = [&] {
      if (signer.calls == 2) {
        now = start + std::chrono::seconds(80);
        gone = c.gone;
      }
    };
    auto items = itemsOf({base64Encode("1"), base64Encode("2"), base64Encode("3"),
                          base64Encode("4"), base64Encode("5")});
    auto results = signBatchItems(cancellation, chainA().signer.cert.get(), signer, items);
    ASSERT_EQ(results.size(), 5u) << c.name;
    EXPECT_EQ(signer.calls, 2) << c.name;
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(results[i].ID, "doc-" + std::to_string(i)) << c.name;
      EXPECT_EQ(results[i].Error, i < 2 ? "" : c.want) << c.name << " " << i;
      EXPECT_EQ(results[i].SgnBase64.empty(), i >= 2) << c.name << " " << i;
    }
  }
}

}  // namespace
}  // namespace dokel::cards
