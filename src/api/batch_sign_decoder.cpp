#include "api/batch_sign_decoder.h"

#include <optional>
#include <utility>

#include "api/document_text_sink.h"
#include "api/request_field_limits.h"

namespace dokel::api {
namespace {

namespace codes = apierror::codes;
namespace messages = apierror::messages;
using apierror::ApiError;

constexpr const char* kNoItems = "En az bir belge gereklidir.";
constexpr const char* kTooMany = "Tek seferde en fazla 50 belge imzalanabilir.";
constexpr const char* kItemTooLarge = "Bu belge izin verilen en büyük boyutu aşıyor.";

ApiError invalidJson() {
  return {codes::kInvalidRequest, messages::kInvalidJson, {}};
}

// One item object, with the text lengths of its two documents. A text longer than the per-item
// limit is only counted, never kept: such an item is refused anyway. A null leaves a member as
// an earlier one of the same name set it, document and length together.
struct DecodedItem {
  cards::BatchSignItem item;
  std::size_t contentLength = 0;
  std::size_t existingLength = 0;
};

Result<DecodedItem> decodeItem(JsonPullReader& reader) {
  DecodedItem out;
  cards::DocumentDecoder decoder;
  DocumentTextSink content(decoder, DocumentTextSink::Part::Content);
  DocumentTextSink existing(decoder, DocumentTextSink::Part::Existing);
  enum { kId, kContent, kExisting };
  MemberMatcher fields{"id", "contentXmlBase64", "existingSgnBase64"};
  auto read = reader.readObject([&](std::string_view key) -> Status {
    auto field = fields.match(key);
    if (!field) return reader.skipValue();
    Result<std::optional<std::size_t>> n = std::nullopt;
    switch (*field) {
      case kId:
        n = reader.readStringOrNull(out.item.ID, kJsonNoLimit, kMaxBatchItemIdBytes);
        break;
      case kContent:
        n = reader.readStringOrNull(content, kMaxBatchItemBytes);
        if (n && *n) out.contentLength = **n;
        break;
      case kExisting:
        n = reader.readStringOrNull(existing, kMaxBatchItemBytes);
        if (n && *n) out.existingLength = **n;
        break;
    }
    if (!n) return fail(n.error());
    return {};
  });
  if (!read) return std::unexpected(read.error());
  out.item.Document = decoder.finish();
  return out;
}

// Reads the array of one "items" member into batch; count runs over all "items" members.
std::expected<void, ApiError> readItems(JsonPullReader& reader, DecodedBatch& batch) {
  while (reader.more()) {
    if (batch.results.size() >= kMaxBatchItems) {
      return std::unexpected(ApiError{codes::kTooManyItems, kTooMany, {}});
    }
    auto decoded = decodeItem(reader);
    if (!decoded) return std::unexpected(invalidJson());

    cards::BatchSignItemResult result;
    result.ID = decoded->item.ID;
    if (decoded->contentLength == 0) {
      result.Error = messages::kContentRequired;
    } else if (decoded->contentLength + decoded->existingLength <= kMaxBatchItemBytes) {
      // The existing signatures of the requests under way already fill their budget: the
      // whole batch is to be sent again later, rather than signed in part.
      if (decoded->item.Document.ExistingOverBudget) {
        return std::unexpected(ApiError{codes::kBusy, messages::kSignaturesBusy, {}});
      }
      batch.signable.push_back(std::move(decoded->item));
      batch.signableIndexes.push_back(batch.results.size());
    } else {
      result.Error = kItemTooLarge;
    }
    batch.results.push_back(std::move(result));
  }
  auto close = reader.nextKind();
  if (!close || *close != JsonTokenKind::EndArray) return std::unexpected(invalidJson());
  return {};
}

}  // namespace

std::expected<DecodedBatch, ApiError> decodeBatchSignRequest(const ByteSource& body) {
  JsonPullReader reader(body);
  // Values whose text is of no use are read by kind only, so that no string of the body is
  // held whole unless it is a member that is kept, and those are bounded.
  auto first = reader.nextKind();
  if (!first || *first != JsonTokenKind::BeginObject) return std::unexpected(invalidJson());

  DecodedBatch batch;
  auto refuse = [](ApiError e) -> std::expected<DecodedBatch, ApiError> {
    return std::unexpected(std::move(e));
  };
  bool itemsSeen = false;
  for (;;) {
    auto c = reader.peekNonBlank();
    if (!c || *c == ']' || *c == '}') {
      // The end of the object, or a broken body that the next read reports.
      auto end = reader.nextKind();
      if (!end) return refuse(invalidJson());
      if (itemsSeen && !batch.results.empty()) return batch;
      return refuse({codes::kInvalidRequest, kNoItems, {}});
    }
    auto key = reader.next();
    if (!key || key->kind != JsonTokenKind::String) return refuse(invalidJson());

    // Keys at this level are matched exactly; "Items" is just another member.
    if (key->text == "pin") {
      if (!reader.readString(batch.pin, kMaxPinBytes)) return refuse(invalidJson());
    } else if (key->text == "slotId") {
      if (!reader.readUnsigned(batch.slotID)) return refuse(invalidJson());
    } else if (key->text == "items") {
      auto open = reader.nextKind();
      if (!open) return refuse(invalidJson());
      if (*open == JsonTokenKind::BeginArray) {
        if (auto r = readItems(reader, batch); !r) return refuse(r.error());
      } else if (*open != JsonTokenKind::Null) {
        return refuse(invalidJson());
      }
      itemsSeen = true;
    } else {
      if (!reader.skipValue()) return refuse(invalidJson());
    }
  }
}

}  // namespace dokel::api
