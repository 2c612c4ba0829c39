#pragma once

#include <string>
#include <utility>

#include "core/error.h"

namespace dokel::pkcs11 {

// A coded card-layer error for the API: snake_case code, Turkish message, PIN status
// ("count_low", "final_try", "locked" or empty). It travels as the payload of an Error.
struct Pkcs11Error {
  std::string Code;
  std::string Message;
  std::string PinStatus;
};

// The codes the card layer and the signing orchestration raise.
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
// For failures that carry no Pkcs11Error (API layer, telemetry).
inline constexpr const char* kSigningFailedGeneric = "İmzalama başarısız.";
}  // namespace messages

// An Error whose text is the message alone and whose payload is the record.
inline Error makeError(Pkcs11Error record) {
  std::string text = record.Message;
  return Error::withPayload(std::move(text), std::move(record));
}
// The same, keeping a lower-level error (a CK_RV, a loader or parser message) as the cause for
// diagnostics; the text is still the message alone.
inline Error makeError(Pkcs11Error record, Error cause) {
  std::string text = record.Message;
  return Error::withPayload(std::move(text), std::move(record), std::move(cause));
}
inline Error makeError(std::string code, std::string message) {
  return makeError(Pkcs11Error{std::move(code), std::move(message), {}});
}

}  // namespace dokel::pkcs11
