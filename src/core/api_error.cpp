#include "core/api_error.h"

namespace dokel::apierror {

int httpStatus(std::string_view code) {
  if (code == codes::kNoToken || code == codes::kNoCertificate) return 404;
  if (code == codes::kPinIncorrect) return 401;
  if (code == codes::kContentMismatch) return 409;
  if (code == codes::kLibraryLoadFailed || code == codes::kBusy) return 503;
  if (code == codes::kInvalidExistingSgn) return 400;
  if (code == codes::kInvalidRequest || code == codes::kTooManyItems) return 400;
  return 500;
}

}  // namespace dokel::apierror
