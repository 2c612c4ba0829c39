#pragma once

#include <string>
#include <string_view>

#include "cmsverify/cmsverify.h"
#include "core/error.h"
#include "http/multipart_reader.h"
#include "http/request_context.h"

namespace dokel::api {

struct InspectSignatureOptions {
  // Trust pools, clock and name text of the inspection; the defaults are the built-in trust
  // data, the system clock and the API's distinguished-name text.
  cmsverify::InspectOptions inspect;
  // Memory budget (32 MiB) and spool directory of the multipart form.
  http::MultipartOptions form;
};

// POST "/api/inspect-signature": a multipart form with the file parts "content" (the signed
// document content) and "sign" (the .sgn file). Answers with the valid signers and the number
// of invalid ones.
http::Handler InspectSignatureHandler(InspectSignatureOptions options = {});

// The whole contents of the form's file part named field.
Result<std::string> readFormFile(const http::MultipartForm& form, std::string_view field);

}  // namespace dokel::api
