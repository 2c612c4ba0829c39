#include "api/sign_request_decoder.h"

#include "api/request_field_limits.h"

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
    Result<std::optional<std::size_t>> n = std::nullopt;
    switch (*field) {
      case kSlot:
        return reader.readUnsigned(request.SlotID);
      case kContent:
        n = reader.readStringOrNull(request.ContentXmlBase64);
        break;
      case kPin:
        n = reader.readStringOrNull(request.Pin, kMaxPinBytes);
        break;
      case kExisting:
        n = reader.readStringOrNull(request.ExistingSgnBase64);
        break;
    }
    if (!n) return fail(n.error());
    return {};
  });
  if (!read) return std::unexpected(Error::wrap("sign request: ", read.error()));
  return request;
}

}  // namespace dokel::api
