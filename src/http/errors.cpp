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

void writeApiError(RequestContext& ctx, const apierror::ApiError& err) {
  std::map<std::string, std::string> members{{"code", err.Code}, {"message", err.Message}};
  if (!err.PinStatus.empty()) members["pinStatus"] = err.PinStatus;
  writeErrorBody(ctx, apierror::httpStatus(err.Code), members);
}

}  // namespace dokel::http
