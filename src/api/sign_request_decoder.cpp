#include "api/sign_request_decoder.h"

namespace dokel::api {

Result<cards::SignRequest> decodeSignRequest(const ByteSource& body,
                                             std::optional<std::uint64_t> bodyLength) {
  JsonPullReader reader(body);
  if (bodyLength) reader.expectInputLength(*bodyLength);
  cards::SignRequest request;
  enum { kContent, kSlot, kPin, kExisting };
  MemberMatcher fields{"contentXmlBase64", "slotId", "pin", "existingSgnBase64"};
  auto read = reader.readObject([&](std::string_view key) -> Status {
    auto field = fields.match(key);
    if (!field) return reader.skipValue();
    switch (*field) {
      case kSlot:
        return reader.readUnsigned(request.SlotID);
      case kContent:
      case kPin:
      case kExisting: {
        std::string& target = *field == kContent ? request.ContentXmlBase64
                              : *field == kPin   ? request.Pin
                                                 : request.ExistingSgnBase64;
        if (auto n = reader.readString(target); !n) return fail(n.error());
        return {};
      }
    }
    return reader.skipValue();
  });
  if (!read) return std::unexpected(Error::wrap("sign request: ", read.error()));
  return request;
}

}  // namespace dokel::api
