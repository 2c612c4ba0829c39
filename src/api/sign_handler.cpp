#include "api/sign_handler.h"

#include <nlohmann/json.hpp>

#include "api/sign_request_decoder.h"
#include "core/base64.h"
#include "core/json.h"
#include "http/errors.h"

namespace dokel::api {
namespace {

void writeInvalid(http::RequestContext& ctx, const char* message) {
  http::writeErrorBody(ctx, 400, {{"code", "invalid_request"}, {"message", message}});
}

void writeSignFailed(http::RequestContext& ctx) {
  http::writeErrorBody(ctx, 500, {{"code", "sign_failed"}, {"message", "İmzalama başarısız."}});
}

}  // namespace

http::Handler SignHandler(std::shared_ptr<cards::Signer> signer) {
  return [signer = std::move(signer)](http::RequestContext& ctx) {
    if (ctx.method() != "POST") {
      http::writeMethodNotAllowed(ctx);
      return;
    }
    ctx.setBodyLimit(kSignBodyLimit);
    auto request = decodeSignRequest(
        [&ctx](char* buf, std::size_t n) { return ctx.readBody(buf, n); }, ctx.contentLength());
    if (!request) {
      writeInvalid(ctx, "İstek JSON çözümlenemedi.");
      return;
    }
    if (request->ContentXmlBase64.empty()) {
      writeInvalid(ctx, "contentXmlBase64 zorunludur.");
      return;
    }
    if (!signer) {
      writeSignFailed(ctx);
      return;
    }
    auto result = signer->Sign(*request);
    if (!result) {
      if (const auto* cardError = http::findPkcs11Error(result.error())) {
        http::writePkcs11Error(ctx, *cardError);
      } else {
        writeSignFailed(ctx);
      }
      return;
    }
    nlohmann::ordered_json body;
    body["certificateSerial"] = result->CertificateSerial;
    body["certificateSubject"] = result->CertificateSubject;
    body["sgnBase64"] = base64Encode(result->SgnBytes);
    http::writeJson(ctx, 200, encodeApiBody(body));
  };
}

}  // namespace dokel::api
