#include "api/certificate_request.h"

#include "api/request_field_limits.h"
#include "pkcs11/pin_buffer.h"

namespace dokel::api {

certificateRequest::~certificateRequest() {
  pkcs11::wipeSecret(Pin);
}

dokel::Status decodeCertificateRequest(const ByteSource& body, certificateRequest& out) {
  // Room for the longest PIN taken, so that reading it never leaves a copy in a freed block.
  out.Pin.reserve(kMaxPinBytes);
  JsonPullReader reader(body);
  return reader.readObject([&](std::string_view key) -> dokel::Status {
    if (key == "slotId") return reader.readUnsigned(out.SlotID);
    if (key == "pin") {
      auto read = reader.readStringOrNull(out.Pin, kJsonNoLimit, kMaxPinBytes);
      if (!read) return std::unexpected(read.error());
      return {};
    }
    return reader.skipValue();
  });
}

}  // namespace dokel::api
