#include "http/errors.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace dokel::http {

void writeErrorBody(RequestContext& ctx, int status,
                    const std::map<std::string, std::string>& members) {
  // nlohmann::json keeps keys sorted, which is the documented member order.
  nlohmann::json body = nlohmann::json::object();
  for (const auto& [key, value] : members) body[key] = value;
  writeJson(ctx, status, encodeApiBody(body));
}

int pkcs11ErrorStatus(std::string_view code) {
  if (code == "no_token" || code == "no_certificate") return 404;
  if (code == "pin_incorrect") return 401;
  if (code == "content_mismatch") return 409;
  if (code == "library_load_failed") return 503;
  if (code == "invalid_existing_sgn") return 400;
  return 500;
}

void writePkcs11Error(RequestContext& ctx, const pkcs11::Pkcs11Error& err) {
  std::map<std::string, std::string> members{{"code", err.Code}, {"message", err.Message}};
  if (!err.PinStatus.empty()) members["pinStatus"] = err.PinStatus;
  writeErrorBody(ctx, pkcs11ErrorStatus(err.Code), members);
}

}  // namespace dokel::http
