#pragma once

#include <memory>
#include <string>

#include "http/request_context.h"
#include "localimport/local_import_store.h"

namespace dokel::localimport {

// The verdict on an upload's headers and query: status 0 lets it proceed; otherwise the status,
// error code and message of the answer.
struct RequestCheck {
  int status = 0;
  std::string code;
  std::string message;
};

// Origin, Content-Type and intent, in that order.
RequestCheck checkLocalImportRequest(const http::RequestContext& ctx);

// POST "/api/local-import?intent=..&name=..": stores the raw body and answers {"token":...}.
http::Handler localImportHandler(std::shared_ptr<LocalImportStore> store);

// GET "/api/local-import/<token>": hands the file out once, with its intent and name in headers
// the page may read. A foreign page's fetch (mayTakeLocalImport) gets 403 and leaves the file.
http::Handler localImportFileHandler(std::shared_ptr<LocalImportStore> store);

}  // namespace dokel::localimport
