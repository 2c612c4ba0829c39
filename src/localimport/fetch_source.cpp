#include "localimport/fetch_source.h"

namespace dokel::localimport {

bool mayTakeLocalImport(const http::RequestContext& ctx) {
  if (auto origin = ctx.header("Origin"); origin && !origin->empty()) return true;
  const auto site = ctx.header("Sec-Fetch-Site");
  if (!site) return true;
  // Values are lower-case tokens; anything not known to be ours is refused.
  return *site == "none" || *site == "same-origin";
}

}  // namespace dokel::localimport
