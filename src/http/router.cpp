#include "http/router.h"

#include "http/clean_path.h"
#include "http/field_limits.h"

namespace dokel::http {
namespace {

void redirect(RequestContext& ctx, const std::string& location) {
  constexpr std::string_view kLocation = "Location";
  if (fieldLineSize(kLocation.size(), location.size()) > kMaxHeaderFieldBytes) {
    // The server sends no header line that long; the target itself is too long to redirect.
    writePlainText(ctx, 414, "414 URI Too Long");
    return;
  }
  ctx.setHeader(kLocation, location);
  if (ctx.method() == "GET" || ctx.method() == "HEAD") {
    // The short hypertext note browsers show when they do not follow the redirect.
    std::string escaped;
    for (char c : location) {
      switch (c) {
        case '&':
          escaped += "&amp;";
          break;
        case '<':
          escaped += "&lt;";
          break;
        case '>':
          escaped += "&gt;";
          break;
        case '"':
          escaped += "&#34;";
          break;
        case '\'':
          escaped += "&#39;";
          break;
        default:
          escaped += c;
      }
    }
    ctx.setHeader("Content-Type", "text/html; charset=utf-8");
    ctx.writeResponse(301, "<a href=\"" + escaped + "\">Moved Permanently</a>.\n\n");
    return;
  }
  ctx.writeResponse(301, "");
}

}  // namespace

void Router::Route::operator()(RequestContext& ctx) const {
  if (!method.empty() && ctx.method() != method) {
    writeMethodNotAllowed(ctx);
    return;
  }
  handler(ctx);
}

void Router::handle(std::string path, std::string_view method, Handler handler) {
  exact_[std::move(path)] = Route{std::string(method), std::move(handler)};
}

void Router::handlePrefix(std::string prefix, std::string_view method, Handler handler) {
  prefixes_[std::move(prefix)] = Route{std::string(method), std::move(handler)};
}

void Router::dispatch(RequestContext& ctx) const {
  const std::string& path = ctx.path();
  if (ctx.method() != "CONNECT") {
    std::string clean = cleanPath(path);
    if (clean != path) {
      std::string location = escapePath(clean);
      if (!ctx.rawQuery().empty()) location += "?" + ctx.rawQuery();
      redirect(ctx, location);
      return;
    }
  }
  if (auto it = exact_.find(path); it != exact_.end()) {
    it->second(ctx);
    return;
  }
  // Keys sort in descending order, so the first matching prefix is the longest.
  for (const auto& [prefix, route] : prefixes_) {
    if (path.starts_with(prefix)) {
      route(ctx);
      return;
    }
  }
  writePlainText(ctx, 404, "404 page not found");
}

Handler Router::handler() const {
  return [routes = *this](RequestContext& ctx) { routes.dispatch(ctx); };
}

}  // namespace dokel::http
