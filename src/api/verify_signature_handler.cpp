#include "api/verify_signature_handler.h"

#include <nlohmann/json.hpp>

#include "cards/dn_text.h"
#include "core/json.h"
#include "http/errors.h"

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

void writeError(http::RequestContext& ctx, const char* code, const char* message) {
  http::writeErrorBody(ctx, 400, {{"code", code}, {"message", message}});
}

}  // namespace

Result<std::string> readFormFile(const http::MultipartForm& form, std::string_view field) {
  const http::FormFile* file = form.file(field);
  if (file == nullptr) return fail("http: no such file");
  return file->readAll();
}

http::Handler InspectSignatureHandler(InspectSignatureOptions options) {
  if (!options.inspect.nameText) {
    options.inspect.nameText = [](const X509_NAME* name) {
      return cards::distinguishedNameText(name);
    };
  }
  // Only the two parts the route uses are kept; any others are read and dropped.
  options.form.fields = {"content", "sign"};
  return [options = std::move(options)](http::RequestContext& ctx) {
    if (ctx.method() != "POST") {
      http::writeMethodNotAllowed(ctx);
      return;
    }
    // The form (and any temporary file it spooled) lives until the answer is written.
    auto form = http::readMultipartForm(ctx, options.form);
    if (!form) {
      writeError(ctx, "expected_multipart", "multipart/form-data bekleniyor.");
      return;
    }
    auto content = readFormFile(*form, "content");
    if (!content) {
      writeError(ctx, "missing_files", "content alanı eksik.");
      return;
    }
    auto sign = readFormFile(*form, "sign");
    if (!sign) {
      writeError(ctx, "missing_files", "sign alanı eksik.");
      return;
    }
    auto signers = cmsverify::ParseCmsSigners(*sign, *content, options.inspect);
    if (!signers) {
      writeError(ctx, "invalid_signature_payload", "CMS imza çözümlenemedi.");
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
