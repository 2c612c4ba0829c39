#pragma once

#include "http/request_context.h"

namespace dokel::localimport {

// Whether a fetch of a handed-over file may take it: a page of an allowed origin (the CORS layer
// in front lets no other Origin through), a navigation or the address bar ("Sec-Fetch-Site:
// none"), a page of the helper's own origin, or a program that sends no fetch metadata. A foreign
// page's no-cors fetch carries no Origin but tells itself apart by "cross-site" or "same-site";
// it must not burn a token the editor is about to use.
bool mayTakeLocalImport(const http::RequestContext& ctx);

}  // namespace dokel::localimport
