// The body of a certificate request ("slotId" and an optional PIN).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/certificate_request.h"
#include "chunked_source.h"

using namespace dokel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  api::CertificateRequest request;
  (void)api::decodeCertificateRequest(fuzz::ChunkedSource(input), request);
  return 0;
}
