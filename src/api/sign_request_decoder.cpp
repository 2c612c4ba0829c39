#include "api/sign_request_decoder.h"

#include "api/document_text_sink.h"
#include "api/request_field_limits.h"

namespace dokel::api {

Result<cards::SignRequest> decodeSignRequest(const ByteSource& body,
                                             std::optional<std::uint64_t> bodyLength) {
  JsonPullReader reader(body);
  if (bodyLength) reader.expectInputLength(*bodyLength);
  cards::SignRequest request;
  cards::DocumentDecoder decoder;
  DocumentTextSink content(decoder, DocumentTextSink::Part::Content);
  DocumentTextSink existing(decoder, DocumentTextSink::Part::Existing);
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
        n = reader.readStringOrNull(content);
        break;
      case kPin:
        n = reader.readStringOrNull(request.Pin, kMaxPinBytes);
        break;
      case kExisting:
        n = reader.readStringOrNull(existing);
        break;
    }
    if (!n) return fail(n.error());
    return {};
  });
  if (!read) return std::unexpected(Error::wrap("sign request: ", read.error()));
  request.Document = decoder.finish();
  return request;
}

}  // namespace dokel::api
