#pragma once

// The vocabulary of the API's coded errors: one table row per code with its HTTP status and its
// Turkish message, which the card layer, the CMS layer, the signing orchestration and the
// request decoders raise. Each text is written here once; callers and the batch results use the
// names below, which only point into the table.

#include <array>
#include <string_view>

namespace dokel::apierror {

// One coded error: the machine code, its HTTP status and its usual message (empty where the
// raiser fills a format of its own, as the module loader does).
struct CodedError {
  const char* code;
  int httpStatus;
  const char* message;
};

namespace table {
inline constexpr CodedError kLibraryLoadFailed{"library_load_failed", 503, ""};
inline constexpr CodedError kSlotListFailed{"slot_list_failed", 500,
                                            "Kart okuyucular listelenemedi."};
inline constexpr CodedError kSessionOpenFailed{"session_open_failed", 500, "Oturum açılamadı."};
inline constexpr CodedError kPinIncorrect{"pin_incorrect", 401, ""};
inline constexpr CodedError kFindInitFailed{"find_init_failed", 500, "Sertifika aranamadı."};
inline constexpr CodedError kNoCertificate{"no_certificate", 404, "Kartta sertifika bulunamadı."};
inline constexpr CodedError kCertReadFailed{"cert_read_failed", 500, "Sertifika okunamadı."};
inline constexpr CodedError kCertParseFailed{"cert_parse_failed", 500, "Sertifika çözümlenemedi: "};
inline constexpr CodedError kNoPrivateKey{"no_private_key", 500,
                                          "Karta ait özel anahtar bulunamadı."};
inline constexpr CodedError kSignInitFailed{"sign_init_failed", 500, "İmza başlatılamadı."};
inline constexpr CodedError kSignFailed{"sign_failed", 500, "İmza alınamadı."};
inline constexpr CodedError kNoToken{"no_token", 404, "Bu slot için kart okuyucu bulunamadı."};
inline constexpr CodedError kInvalidContent{"invalid_content", 500, "İçerik base64 değil."};
inline constexpr CodedError kInvalidExistingSgn{"invalid_existing_sgn", 400,
                                                "Mevcut imza dosyası çözümlenemedi."};
inline constexpr CodedError kContentMismatch{
    "content_mismatch", 409,
    "Belge içeriği mevcut imzalarla uyuşmuyor. Belge imzadan sonra değiştirilmiş olabilir."};
// Refusals of a request body.
inline constexpr CodedError kInvalidRequest{"invalid_request", 400, "İstek JSON çözümlenemedi."};
inline constexpr CodedError kTooManyItems{"too_many_items", 400, ""};
// The requests under way already hold as much as the helper keeps at once.
inline constexpr CodedError kBusy{
    "busy", 503,
    "İmzalanmayı bekleyen belgeler için yer kalmadı. Lütfen biraz sonra yeniden deneyin."};
// A failure that carries no coded error of its own.
inline constexpr CodedError kUnknown{"unknown", 500, "İmzalama başarısız."};

inline constexpr std::array kAll = {kLibraryLoadFailed,
                                    kSlotListFailed,
                                    kSessionOpenFailed,
                                    kPinIncorrect,
                                    kFindInitFailed,
                                    kNoCertificate,
                                    kCertReadFailed,
                                    kCertParseFailed,
                                    kNoPrivateKey,
                                    kSignInitFailed,
                                    kSignFailed,
                                    kNoToken,
                                    kInvalidContent,
                                    kInvalidExistingSgn,
                                    kContentMismatch,
                                    kInvalidRequest,
                                    kTooManyItems,
                                    kBusy,
                                    kUnknown};
}  // namespace table

namespace codes {
inline constexpr const char* kLibraryLoadFailed = table::kLibraryLoadFailed.code;
inline constexpr const char* kSlotListFailed = table::kSlotListFailed.code;
inline constexpr const char* kSessionOpenFailed = table::kSessionOpenFailed.code;
inline constexpr const char* kPinIncorrect = table::kPinIncorrect.code;
inline constexpr const char* kFindInitFailed = table::kFindInitFailed.code;
inline constexpr const char* kNoCertificate = table::kNoCertificate.code;
inline constexpr const char* kCertReadFailed = table::kCertReadFailed.code;
inline constexpr const char* kCertParseFailed = table::kCertParseFailed.code;
inline constexpr const char* kNoPrivateKey = table::kNoPrivateKey.code;
inline constexpr const char* kSignInitFailed = table::kSignInitFailed.code;
inline constexpr const char* kSignFailed = table::kSignFailed.code;
inline constexpr const char* kNoToken = table::kNoToken.code;
inline constexpr const char* kInvalidContent = table::kInvalidContent.code;
inline constexpr const char* kInvalidExistingSgn = table::kInvalidExistingSgn.code;
inline constexpr const char* kContentMismatch = table::kContentMismatch.code;
inline constexpr const char* kInvalidRequest = table::kInvalidRequest.code;
inline constexpr const char* kTooManyItems = table::kTooManyItems.code;
inline constexpr const char* kBusy = table::kBusy.code;
inline constexpr const char* kUnknown = table::kUnknown.code;
}  // namespace codes

// The messages by name; the two library_load_failed texts are formats filled by the loader.
namespace messages {
inline constexpr const char* kSlotListFailed = table::kSlotListFailed.message;
inline constexpr const char* kSessionOpenFailed = table::kSessionOpenFailed.message;
inline constexpr const char* kCertificateFindInitFailed = table::kFindInitFailed.message;
// The same code when the search for the private key could not start.
inline constexpr const char* kKeyFindInitFailed = "Anahtar aranamadı.";
inline constexpr const char* kNoCertificate = table::kNoCertificate.message;
inline constexpr const char* kCertReadFailed = table::kCertReadFailed.message;
inline constexpr const char* kCertParseFailedPrefix = table::kCertParseFailed.message;
inline constexpr const char* kNoPrivateKey = table::kNoPrivateKey.message;
inline constexpr const char* kSignInitFailed = table::kSignInitFailed.message;
inline constexpr const char* kSignFailed = table::kSignFailed.message;
inline constexpr const char* kNoToken = table::kNoToken.message;
inline constexpr const char* kInvalidContent = table::kInvalidContent.message;
inline constexpr const char* kInvalidExistingSgn = table::kInvalidExistingSgn.message;
inline constexpr const char* kContentMismatch = table::kContentMismatch.message;
// For failures that carry no ApiError (API layer, telemetry).
inline constexpr const char* kSigningFailedGeneric = table::kUnknown.message;
// Request bodies.
inline constexpr const char* kInvalidJson = table::kInvalidRequest.message;
inline constexpr const char* kContentRequired = "contentXmlBase64 zorunludur.";
inline constexpr const char* kSignaturesBusy = table::kBusy.message;
}  // namespace messages

}  // namespace dokel::apierror
