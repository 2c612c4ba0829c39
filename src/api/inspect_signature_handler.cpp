#include "api/inspect_signature_handler.h"

#include <nlohmann/json.hpp>

#include "cards/dn_text.h"
#include "core/json.h"
#include "http/errors.h"
#include "smartlog/smartlog.h"

namespace dokel::api {
namespace {

nlohmann::ordered_json toJson(const cmsverify::SignerInfo& s) {
  nlohmann::ordered_json j;
  j["signerCommonName"] = s.Subject;
  j["signerSubject"] = s.Subject;
  j["signerSerial"] = s.SerialNumber;
  if (s.SigningTime) j["signedAt"] = cmsverify::formatRfc3339Seconds(*s.SigningTime);
  if (!s.IssuerCommonName.empty()) j["issuerCommonName"] = s.IssuerCommonName;
  if (s.ValidFrom) j["validFrom"] = cmsverify::formatRfc3339Seconds(*s.ValidFrom);
  if (s.ValidTo) j["validTo"] = cmsverify::formatRfc3339Seconds(*s.ValidTo);
  if (!s.KeyUsages.empty()) j["keyUsages"] = s.KeyUsages;
  j["qualified"] = s.Qualified;
  if (!s.MaskedIdentityNo.empty()) j["maskedIdentityNo"] = s.MaskedIdentityNo;
  return j;
}

void writeError(http::RequestContext& ctx, const char* code, const char* message,
                int status = 400) {
  http::writeErrorBody(ctx, status, {{"code", code}, {"message", message}});
}

constexpr const char* kSignFieldTooLarge = "Dosya 32 MB'tan büyük.";
constexpr const char* kRequestTooLarge = "Dosya 512 MB'tan büyük.";

constexpr const char* kNoRootsAtStart =
    "Güven deposunda kök sertifika yok: imzalar doğrulanamayacak";
constexpr const char* kNoRootsAtInspection =
    "İmza doğrulanamadı: güven deposunda kök sertifika yok";
constexpr const char* kNoRootsTechnical = "trustroots: no root certificates found in deposit xml";

// Where the content field is kept: its temporary file, or memory when it was small.
cmsverify::ContentSource contentOf(const http::FormFile& file) {
  if (file.spooled()) return cmsverify::ContentSource::inFile(file.spoolDescriptor());
  return cmsverify::ContentSource::inMemory(file.memoryContents());
}

}  // namespace

Result<std::string> readFormFile(const http::MultipartForm& form, std::string_view field) {
  const http::FormFile* file = form.file(field);
  if (file == nullptr) return fail("http: no such file");
  return file->readAll();
}

http::Handler inspectSignatureHandler(InspectSignatureOptions options) {
  if (!options.inspect.nameText) {
    options.inspect.nameText = [](const X509_NAME* name) {
      return cards::distinguishedNameText(name);
    };
  }
  // The route is made once, at start. A build whose trust data holds no root (the repository's
  // placeholder deposit) refuses every signature as unreadable, so the log says why from the
  // start, and again at each inspection refused for that reason.
  if (cmsverify::trustHoldsNoRoots(options.inspect)) {
    smartlog::warning(smartlog::kStartup, kNoRootsAtStart, kNoRootsTechnical);
  }
  // Only the two fields the route uses are kept; any others are read and dropped.
  options.form.fields = {"content", "sign"};
  options.form.maxFileBytes["sign"] = options.signFieldLimit;
  return [options = std::move(options)](http::RequestContext& ctx) {
    // A declared length over the limit is refused before anything is read or spooled.
    ctx.setBodyLimit(options.requestLimit);
    // The form (and any temporary file it spooled) lives until the answer is written.
    auto form = http::readMultipartForm(ctx, options.form);
    if (!form) {
      if (form.error().has<http::FilePartTooLarge>()) {
        writeError(ctx, "file_too_large", kSignFieldTooLarge, 413);
      } else if (form.error().has<http::BodyTooLarge>()) {
        writeError(ctx, "file_too_large", kRequestTooLarge, 413);
      } else {
        writeError(ctx, "expected_multipart", "multipart/form-data bekleniyor.");
      }
      return;
    }
    const http::FormFile* content = form->file("content");
    if (content == nullptr) {
      writeError(ctx, "missing_files", "content alanı eksik.");
      return;
    }
    auto sign = readFormFile(*form, "sign");
    if (!sign) {
      writeError(ctx, "missing_files", "sign alanı eksik.");
      return;
    }
    auto signers = cmsverify::parseCmsSigners(*sign, contentOf(*content), options.inspect);
    if (!signers) {
      if (signers.error().has<cmsverify::ContentReadError>()) {
        writeError(ctx, "missing_files", "content alanı eksik.");
      } else {
        if (signers.error().has<trustroots::NoRootCertificates>()) {
          smartlog::warning(smartlog::kHttp, kNoRootsAtInspection, signers.error().text());
        }
        writeError(ctx, "invalid_signature_payload", "CMS imza çözümlenemedi.");
      }
      return;
    }
    nlohmann::ordered_json body;
    body["signatures"] = nlohmann::ordered_json::array();
    int invalidCount = 0;
    for (const auto& s : *signers) {
      if (s.Valid) {
        body["signatures"].push_back(toJson(s));
      } else {
        ++invalidCount;
      }
    }
    body["invalidCount"] = invalidCount;
    http::writeJson(ctx, 200, encodeApiBody(body));
  };
}

}  // namespace dokel::api
