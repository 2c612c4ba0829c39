#include "cades/error.h"

#include <utility>

namespace dokel::cades {
namespace {

dokel::Error coded(std::string_view code, std::string message) {
  Error record{std::string(code), message};
  return dokel::Error::withPayload(std::move(message), std::move(record));
}

}  // namespace

dokel::Error invalidExistingSgn(dokel::Error detail) {
  std::string message = "Mevcut imza dosyası çözümlenemedi.";
  Error record{std::string(kInvalidExistingSgn), message};
  return dokel::Error::withPayload(std::move(message), std::move(record), std::move(detail));
}

dokel::Error contentMismatch() {
  return coded(kContentMismatch,
               "Belge içeriği mevcut imzalarla uyuşmuyor. Belge imzadan sonra değiştirilmiş "
               "olabilir.");
}

}  // namespace dokel::cades
