#include "http/request_context.h"

namespace dokel::http {

void writeJson(RequestContext& ctx, int status, const std::string& encodedBody) {
  ctx.setHeader("Content-Type", "application/json");
  ctx.writeResponse(status, encodedBody);
}

void writePlainText(RequestContext& ctx, int status, std::string_view text) {
  ctx.setHeader("Content-Type", "text/plain; charset=utf-8");
  ctx.setHeader("X-Content-Type-Options", "nosniff");
  std::string body(text);
  body += '\n';
  ctx.writeResponse(status, body);
}

void writeMethodNotAllowed(RequestContext& ctx) {
  writePlainText(ctx, 405, "method not allowed");
}

}  // namespace dokel::http
