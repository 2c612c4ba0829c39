#include "http/host_middleware.h"

#include <string>

namespace dokel::http {

Middleware hostMiddleware(int port) {
  return [port](Handler next) -> Handler {
    const std::string portText = std::to_string(port);
    return [ip = "127.0.0.1:" + portText, name = "localhost:" + portText,
            next = std::move(next)](RequestContext& ctx) {
      const std::string& host = ctx.host();
      if (host != ip && host != name) {
        ctx.writeResponse(403, "");
        return;
      }
      next(ctx);
    };
  };
}

}  // namespace dokel::http
