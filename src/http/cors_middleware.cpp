#include "http/cors_middleware.h"

#include <algorithm>

namespace dokel::http {

Middleware corsMiddleware(std::vector<std::string> allowedOrigins) {
  return [allowedOrigins = std::move(allowedOrigins)](Handler next) -> Handler {
    return [allowedOrigins, next = std::move(next)](RequestContext& ctx) {
      const std::string origin = ctx.header("Origin").value_or("");
      const bool allowed =
          !origin.empty() &&
          std::find(allowedOrigins.begin(), allowedOrigins.end(), origin) != allowedOrigins.end();
      if (allowed) {
        ctx.setHeader("Access-Control-Allow-Origin", origin);
        ctx.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        ctx.setHeader("Access-Control-Allow-Headers", "Content-Type, Authorization");
        ctx.setHeader("Vary", "Origin");
      }
      if (ctx.method() == "OPTIONS") {
        // Chrome and Edge builds that enforce the earlier private network rule ask in the
        // preflight whether a public page may reach this computer; an allowed editor may.
        if (allowed && ctx.header("Access-Control-Request-Private-Network") == "true") {
          ctx.setHeader("Access-Control-Allow-Private-Network", "true");
        }
        ctx.writeResponse(204, "");
        return;
      }
      if (!origin.empty() && !allowed) {
        ctx.writeResponse(403, "");
        return;
      }
      next(ctx);
    };
  };
}

}  // namespace dokel::http
