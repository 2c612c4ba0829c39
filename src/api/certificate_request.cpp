#include "api/certificate_request.h"

#include <openssl/crypto.h>

namespace dokel::api {

certificateRequest::~certificateRequest() {
  // The whole buffer, not just the current length: a shorter reassignment may leave PIN bytes
  // behind the end.
  Pin.resize(Pin.capacity());
  OPENSSL_cleanse(Pin.data(), Pin.size());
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
