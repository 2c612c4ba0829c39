#include "cades/errors.h"

#include <utility>

#include "core/api_error.h"

namespace dokel::cades {

Error invalidExistingSgn(Error detail) {
  return apierror::makeError(
      apierror::ApiError{
          apierror::codes::kInvalidExistingSgn, apierror::messages::kInvalidExistingSgn, {}},
      std::move(detail));
}

Error contentMismatch() {
  return apierror::makeError(apierror::codes::kContentMismatch,
                             apierror::messages::kContentMismatch);
}

}  // namespace dokel::cades
