#include "core/api_error.h"

namespace dokel::apierror {

int httpStatus(std::string_view code) {
  for (const CodedError& entry : table::kAll) {
    if (code == entry.code) return entry.httpStatus;
  }
  return table::kUnknown.httpStatus;
}

}  // namespace dokel::apierror
