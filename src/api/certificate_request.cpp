#include "api/certificate_request.h"

#include "pkcs11/pin_buffer.h"

namespace dokel::api {

certificateRequest::~certificateRequest() {
  pkcs11::wipeSecret(Pin);
}

dokel::Status decodeCertificateRequest(const ByteSource& body, certificateRequest& out) {
  // Room for any real PIN up front, so that reading it does not leave copies in freed blocks.
  out.Pin.reserve(64);
  JsonPullReader reader(body);
  return reader.readObject([&](std::string_view key) -> dokel::Status {
    if (key == "slotId") return reader.readUnsigned(out.SlotID);
    if (key == "pin") {
      auto read = reader.readString(out.Pin);
      if (!read) return std::unexpected(read.error());
      return {};
    }
    return reader.skipValue();
  });
}

}  // namespace dokel::api
