#include "pkcs11/pkcs11_library.h"

#include "core/api_error.h"
#include "pkcs11/pkcs11_init.h"

namespace dokel::pkcs11 {

using apierror::ApiError;
using apierror::makeError;
namespace codes = apierror::codes;
namespace messages = apierror::messages;

Result<Pkcs11Library> newPkcs11Library(const std::string& path) {
  auto loaded = Pkcs11Module::load(path);
  if (!loaded) {
    return std::unexpected(makeError(
        ApiError{codes::kLibraryLoadFailed, "PKCS#11 kütüphanesi yüklenemedi: " + path, {}},
        loaded.error()));
  }
  std::unique_ptr<Pkcs11Module> module = std::move(*loaded);

  auto primary = module->initialize();
  if (!primary) {
    auto fallback = initializeWithNullArgs(path);
    if (!fallback) {
      module->destroy();
      return std::unexpected(
          makeError(ApiError{codes::kLibraryLoadFailed,
                             "PKCS#11 init başarısız (primary: " + primary.error().text() +
                                 ", fallback: " + fallback.error().text() + ")",
                             {}},
                    primary.error()));
    }
    // The null-argument call initialised the same module in memory, so the function table
    // fetched at loading serves from here on.
  }
  module->keepLoaded();
  return Pkcs11Library(std::shared_ptr<Pkcs11Module>(std::move(module)), path);
}

Result<std::vector<ReaderInfo>> Pkcs11Library::listReadersWithTokens() const {
  auto slots = ctx_->getSlotList(true);
  if (!slots) {
    return std::unexpected(
        makeError(ApiError{codes::kSlotListFailed, messages::kSlotListFailed, {}}, slots.error()));
  }
  std::vector<ReaderInfo> readers;
  for (CK_SLOT_ID slot : *slots) {
    auto slotInfo = ctx_->getSlotInfo(slot);
    if (!slotInfo) continue;
    auto tokenInfo = ctx_->getTokenInfo(slot);
    if (!tokenInfo) continue;  // the card went away after the slot list was taken
    readers.push_back(ReaderInfo{slot, tokenInfo->Label, slotInfo->ManufacturerID, true,
                                 (tokenInfo->Flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0});
  }
  return readers;
}

}  // namespace dokel::pkcs11
