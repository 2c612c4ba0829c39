#include "api/certificate_request.h"

#include "api/request_field_limits.h"

namespace dokel::api {

dokel::Status decodeCertificateRequest(const ByteSource& body, CertificateRequest& out) {
  JsonPullReader reader(body);
  return reader.readObject([&](std::string_view key) -> dokel::Status {
    if (key == "slotId") return reader.readUnsigned(out.SlotID);
    if (key == "pin") {
      auto read = reader.readStringOrNull(out.Pin, kMaxPinBytes);
      if (!read) return std::unexpected(read.error());
      return {};
    }
    return reader.skipValue();
  });
}

}  // namespace dokel::api
