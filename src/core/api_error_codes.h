#pragma once

// The vocabulary of the API's coded errors: the machine codes and the Turkish messages that the
// card layer, the CMS layer, the signing orchestration and the request decoders raise. Each text
// is written here once; callers and the batch results use these constants.

namespace dokel::apierror {

namespace codes {
inline constexpr const char* kLibraryLoadFailed = "library_load_failed";
inline constexpr const char* kSlotListFailed = "slot_list_failed";
inline constexpr const char* kSessionOpenFailed = "session_open_failed";
inline constexpr const char* kPinIncorrect = "pin_incorrect";
inline constexpr const char* kFindInitFailed = "find_init_failed";
inline constexpr const char* kNoCertificate = "no_certificate";
inline constexpr const char* kCertReadFailed = "cert_read_failed";
inline constexpr const char* kCertParseFailed = "cert_parse_failed";
inline constexpr const char* kNoPrivateKey = "no_private_key";
inline constexpr const char* kSignInitFailed = "sign_init_failed";
inline constexpr const char* kSignFailed = "sign_failed";
inline constexpr const char* kNoToken = "no_token";
inline constexpr const char* kInvalidContent = "invalid_content";
inline constexpr const char* kInvalidExistingSgn = "invalid_existing_sgn";
inline constexpr const char* kContentMismatch = "content_mismatch";
// Refusals of a request body.
inline constexpr const char* kInvalidRequest = "invalid_request";
inline constexpr const char* kTooManyItems = "too_many_items";
// The requests under way already hold as much as the helper keeps at once; answered 503.
inline constexpr const char* kBusy = "busy";
// A failure that carries no coded error of its own.
inline constexpr const char* kUnknown = "unknown";
}  // namespace codes

// Fixed messages; the two library_load_failed texts are formats filled by the loader.
namespace messages {
inline constexpr const char* kSlotListFailed = "Kart okuyucular listelenemedi.";
inline constexpr const char* kSessionOpenFailed = "Oturum açılamadı.";
inline constexpr const char* kCertificateFindInitFailed = "Sertifika aranamadı.";
inline constexpr const char* kKeyFindInitFailed = "Anahtar aranamadı.";
inline constexpr const char* kNoCertificate = "Kartta sertifika bulunamadı.";
inline constexpr const char* kCertReadFailed = "Sertifika okunamadı.";
inline constexpr const char* kCertParseFailedPrefix = "Sertifika çözümlenemedi: ";
inline constexpr const char* kNoPrivateKey = "Karta ait özel anahtar bulunamadı.";
inline constexpr const char* kSignInitFailed = "İmza başlatılamadı.";
inline constexpr const char* kSignFailed = "İmza alınamadı.";
inline constexpr const char* kNoToken = "Bu slot için kart okuyucu bulunamadı.";
inline constexpr const char* kInvalidContent = "İçerik base64 değil.";
inline constexpr const char* kInvalidExistingSgn = "Mevcut imza dosyası çözümlenemedi.";
inline constexpr const char* kContentMismatch =
    "Belge içeriği mevcut imzalarla uyuşmuyor. Belge imzadan sonra değiştirilmiş olabilir.";
// For failures that carry no ApiError (API layer, telemetry).
inline constexpr const char* kSigningFailedGeneric = "İmzalama başarısız.";
// Request bodies.
inline constexpr const char* kInvalidJson = "İstek JSON çözümlenemedi.";
inline constexpr const char* kContentRequired = "contentXmlBase64 zorunludur.";
inline constexpr const char* kSignaturesBusy =
    "İmzalanmayı bekleyen belgeler için yer kalmadı. Lütfen biraz sonra yeniden deneyin.";
}  // namespace messages

}  // namespace dokel::apierror
