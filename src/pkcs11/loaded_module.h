#pragma once

// The loader's context for one module file: the library handle and the function table that the
// module's C_GetFunctionList returned.

#include <memory>
#include <string>

#include "pkcs11/pkcs11_module.h"
#include "pkcs11/shared_library.h"

namespace dokel::pkcs11 {

class LoadedModule final : public Pkcs11Module {
 public:
  // Loads the file and fetches its function table; fails when the file cannot be loaded or does
  // not export C_GetFunctionList (or that call fails).
  static Result<std::unique_ptr<LoadedModule>> Load(const std::string& path);

  // C_Initialize with OS locking allowed and no mutex callbacks.
  Status Initialize();
  // The module is in use from now on: it stays mapped until the process ends.
  void keepLoaded() { library_.keepLoaded(); }

  Status CloseSession(CK_SESSION_HANDLE session) override;
  void Destroy() override;
  Result<FoundObjects> FindObjects(CK_SESSION_HANDLE session, int maxCount) override;
  Status FindObjectsFinal(CK_SESSION_HANDLE session) override;
  Status FindObjectsInit(CK_SESSION_HANDLE session,
                         const std::vector<Attribute>& attributeTemplate) override;
  Result<std::vector<Attribute>> GetAttributeValue(
      CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
      const std::vector<Attribute>& attributeTemplate) override;
  Result<SlotInfo> GetSlotInfo(CK_SLOT_ID slot) override;
  Result<std::vector<CK_SLOT_ID>> GetSlotList(bool tokenPresent) override;
  Result<TokenInfo> GetTokenInfo(CK_SLOT_ID slot) override;
  Status Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, std::string_view pin) override;
  Status Logout(CK_SESSION_HANDLE session) override;
  Result<CK_SESSION_HANDLE> OpenSession(CK_SLOT_ID slot, CK_FLAGS flags) override;
  Result<std::string> Sign(CK_SESSION_HANDLE session, std::string_view data) override;
  Status SignInit(CK_SESSION_HANDLE session, const Mechanism& mechanism,
                  CK_OBJECT_HANDLE key) override;

 private:
  LoadedModule(SharedLibrary library, CK_FUNCTION_LIST_PTR functions)
      : library_(std::move(library)), functions_(functions) {}

  SharedLibrary library_;
  CK_FUNCTION_LIST_PTR functions_ = nullptr;  // owned by the module, valid while it is mapped
};

}  // namespace dokel::pkcs11
