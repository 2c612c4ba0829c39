#pragma once

// One loaded and initialised PKCS#11 module, and the readers of it that hold a card.

#include "pkcs11/cryptoki.h"

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "pkcs11/pkcs11_module.h"

namespace dokel::pkcs11 {

// A slot that holds a token.
struct ReaderInfo {
  CK_SLOT_ID SlotID = 0;
  std::string Label;           // the token's label
  std::string ManufacturerID;  // the slot's (reader's) manufacturer, not the token's
  bool HasToken = false;
  bool PinPad = false;  // CKF_PROTECTED_AUTHENTICATION_PATH: the PIN is typed on the reader
};

// Cheap to copy: copies share the module, which stays loaded and initialised for the life of the
// process (it is never finalised or unloaded).
class Pkcs11Library {
 public:
  Pkcs11Library(std::shared_ptr<Pkcs11Module> ctx, std::string path)
      : ctx_(std::move(ctx)), path_(std::move(path)) {}

  Pkcs11Module& module() const { return *ctx_; }
  const std::shared_ptr<Pkcs11Module>& ctx() const { return ctx_; }
  // The module file path it was loaded from.
  const std::string& path() const { return path_; }

  // Slots holding a token, in the module's slot order. A slot whose slot or token information
  // cannot be read is left out; the error (slot_list_failed) is the slot list's alone.
  Result<std::vector<ReaderInfo>> listReadersWithTokens() const;

 private:
  std::shared_ptr<Pkcs11Module> ctx_;
  std::string path_;
};

// Loads and initialises the module at path. The error is always library_load_failed.
Result<Pkcs11Library> newPkcs11Library(const std::string& path);

}  // namespace dokel::pkcs11
