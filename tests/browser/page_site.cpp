#include "browser/page_site.h"

namespace dokel::testing {

void PageSite::setHtml(std::string html) {
  std::lock_guard lock(mu_);
  html_ = std::move(html);
}

http::Handler PageSite::handler() {
  return [this](http::RequestContext& ctx) {
    if (ctx.path() == "/" && ctx.method() == "GET") {
      std::string html;
      {
        std::lock_guard lock(mu_);
        html = html_;
      }
      ctx.setHeader("Content-Type", "text/html; charset=utf-8");
      ctx.writeResponse(200, html);
      return;
    }
    if (ctx.method() == "POST") {
      std::string body;
      char buf[4096];
      for (;;) {
        auto n = ctx.readBody(buf, sizeof buf);
        if (!n || *n == 0) break;
        body.append(buf, *n);
      }
      ctx.writeResponse(204, "");
      std::lock_guard lock(mu_);
      posted_.emplace(ctx.path(), std::move(body));
      arrived_.notify_all();
      return;
    }
    ctx.writeResponse(404, "");
  };
}

std::optional<std::string> PageSite::waitFor(const std::string& path, std::chrono::seconds limit) {
  std::unique_lock lock(mu_);
  arrived_.wait_for(lock, limit, [&] { return posted_.contains(path); });
  auto it = posted_.find(path);
  return it == posted_.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace dokel::testing
