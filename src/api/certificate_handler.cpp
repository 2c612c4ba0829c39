#include "api/certificate_handler.h"

#include <nlohmann/json.hpp>

#include "api/certificate_request.h"
#include "core/api_error.h"
#include "core/json.h"
#include "http/errors.h"

namespace dokel::api {
namespace {

nlohmann::ordered_json toJson(const cards::CertificateInfo& c) {
  nlohmann::ordered_json j;
  j["slotId"] = c.SlotID;
  j["subject"] = c.Subject;
  j["issuer"] = c.Issuer;
  j["serialNumber"] = c.SerialNumber;
  j["validFrom"] = c.ValidFrom;
  j["validTo"] = c.ValidTo;
  j["pinPad"] = c.PinPad;
  return j;
}

void writeUnknown(http::RequestContext& ctx) {
  http::writeErrorBody(
      ctx, 500,
      {{"code", apierror::codes::kUnknown}, {"message", apierror::messages::kCertReadFailed}});
}

}  // namespace

http::Handler certificateHandler(std::shared_ptr<cards::CertificateSource> source,
                                 std::function<http::SteadyTime()> now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  return [source = std::move(source), now = std::move(now)](http::RequestContext& ctx) {
    CertificateRequest request;
    ctx.setBodyLimit(kCertificateRequestLimit);
    auto body = [&ctx](char* buf, std::size_t n) { return ctx.readBody(buf, n); };
    if (!decodeCertificateRequest(body, request)) {
      http::writeErrorBody(ctx, 400,
                           {{"code", apierror::codes::kInvalidRequest},
                            {"message", apierror::messages::kInvalidJson}});
      return;
    }
    if (!source) {
      writeUnknown(ctx);
      return;
    }
    // Reading waits for the card lock; a request nobody waits for any more costs no PIN try.
    const cards::Cancellation cancellation(ctx.writeDeadline(), now,
                                           [&ctx] { return ctx.clientGone(); });
    auto info = source->readCertificate(request.SlotID, request.Pin.view(), cancellation);
    if (!info) {
      if (const auto* cardError = apierror::findApiError(info.error())) {
        http::writeApiError(ctx, *cardError);
      } else {
        writeUnknown(ctx);
      }
      return;
    }
    http::writeJson(ctx, 200, encodeApiBody(toJson(*info)));
  };
}

}  // namespace dokel::api
