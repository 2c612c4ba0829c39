#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmsverify/cmsverify.h"
#include "core/error.h"
#include "http/multipart_reader.h"
#include "http/request_context.h"

namespace dokel::api {

// The largest .sgn field and the largest whole request the inspection takes.
inline constexpr std::uint64_t kInspectSignFieldLimit = 32ull << 20;  // 33,554,432 bytes
inline constexpr std::uint64_t kInspectRequestLimit = 512ull << 20;   // 536,870,912 bytes

struct InspectSignatureOptions {
  // Trust pools, clock and name text of the inspection; the defaults are the built-in trust
  // data, the system clock and the API's distinguished-name text.
  cmsverify::InspectOptions inspect;
  // Memory budget (32 MiB) and spool directory of the multipart form.
  http::MultipartOptions form;
  // Size limits answered with 413.
  std::uint64_t signFieldLimit = kInspectSignFieldLimit;
  std::uint64_t requestLimit = kInspectRequestLimit;
};

// POST "/api/inspect-signature": a multipart form with the file fields "content" (the signed
// document content) and "sign" (the .sgn file). Answers with the valid signers and the number
// of invalid ones. The content is verified from where the form keeps it (memory or its
// temporary file) and never read whole.
http::Handler inspectSignatureHandler(InspectSignatureOptions options = {});

// The whole contents of the form's file field of that name.
Result<std::string> readFormFile(const http::MultipartForm& form, std::string_view field);

}  // namespace dokel::api
