#pragma once

// The operations of one loaded PKCS#11 module as the program uses them, and the records they
// exchange. Failing calls return the returnCodeError of their CK_RV.

#include "pkcs11/cryptoki.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "pkcs11/shared_library.h"

namespace dokel::pkcs11 {

// CK_SLOT_INFO with its blank-padded texts turned into strings.
struct SlotInfo {
  std::string SlotDescription;
  std::string ManufacturerID;
  CK_FLAGS Flags = 0;
  CK_VERSION HardwareVersion{};
  CK_VERSION FirmwareVersion{};
};

// CK_TOKEN_INFO with its blank-padded texts turned into strings.
struct TokenInfo {
  std::string Label;
  std::string ManufacturerID;
  std::string Model;
  std::string SerialNumber;
  CK_FLAGS Flags = 0;
  CK_ULONG MaxSessionCount = 0;
  CK_ULONG SessionCount = 0;
  CK_ULONG MaxRwSessionCount = 0;
  CK_ULONG RwSessionCount = 0;
  CK_ULONG MaxPinLen = 0;
  CK_ULONG MinPinLen = 0;
  CK_ULONG TotalPublicMemory = 0;
  CK_ULONG FreePublicMemory = 0;
  CK_ULONG TotalPrivateMemory = 0;
  CK_ULONG FreePrivateMemory = 0;
  CK_VERSION HardwareVersion{};
  CK_VERSION FirmwareVersion{};
  std::string UTCTime;
};

// One attribute of a template or of a C_GetAttributeValue answer; Value holds the raw bytes.
struct Attribute {
  CK_ATTRIBUTE_TYPE Type = 0;
  std::string Value;
};
Attribute ulongAttribute(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
Attribute bytesAttribute(CK_ATTRIBUTE_TYPE type, std::string_view value);
// An attribute to read: no value, its length is asked of the module.
inline Attribute requestAttribute(CK_ATTRIBUTE_TYPE type) {
  return Attribute{type, {}};
}

struct Mechanism {
  CK_MECHANISM_TYPE Type = 0;
  std::string Parameter;  // empty: no parameter
};

struct FoundObjects {
  std::vector<CK_OBJECT_HANDLE> Handles;
  bool More = false;  // the buffer was filled: the token may hold further matches
};

// Fixed-width, blank-padded PKCS#11 text -> string without the trailing U+0020 blanks only.
std::string trimBlankPadding(const unsigned char* text, std::size_t width);

// One loaded module file: the library handle and the function table that its C_GetFunctionList
// returned. There is one implementation on purpose: tests reach the module's other behaviours
// through the fake PKCS#11 module, a real library loaded the same way.
class Pkcs11Module {
 public:
  // Loads the file and fetches its function table; fails when the file cannot be loaded or does
  // not export C_GetFunctionList (or that call fails).
  static Result<std::unique_ptr<Pkcs11Module>> load(const std::string& path);

  // C_Initialize with OS locking allowed and no mutex callbacks.
  Status initialize();
  // The module is in use from now on: it stays mapped until the process ends.
  void keepLoaded() { library_.keepLoaded(); }

  Status closeSession(CK_SESSION_HANDLE session);
  // Discards the loader's context for the module; later calls fail.
  void destroy();
  Result<FoundObjects> findObjects(CK_SESSION_HANDLE session, int maxCount);
  Status findObjectsFinal(CK_SESSION_HANDLE session);
  Status findObjectsInit(CK_SESSION_HANDLE session,
                         const std::vector<Attribute>& attributeTemplate);
  // Asks for the lengths first, then fetches the values.
  Result<std::vector<Attribute>> getAttributeValue(CK_SESSION_HANDLE session,
                                                   CK_OBJECT_HANDLE object,
                                                   const std::vector<Attribute>& attributeTemplate);
  Result<SlotInfo> getSlotInfo(CK_SLOT_ID slot);
  Result<std::vector<CK_SLOT_ID>> getSlotList(bool tokenPresent);
  Result<TokenInfo> getTokenInfo(CK_SLOT_ID slot);
  // An empty pin is passed as a null pointer (protected authentication path readers).
  Status login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, std::string_view pin);
  Status logout(CK_SESSION_HANDLE session);
  Result<CK_SESSION_HANDLE> openSession(CK_SLOT_ID slot, CK_FLAGS flags);
  Result<std::string> sign(CK_SESSION_HANDLE session, std::string_view data);
  Status signInit(CK_SESSION_HANDLE session, const Mechanism& mechanism, CK_OBJECT_HANDLE key);

 private:
  Pkcs11Module(SharedLibrary library, CK_FUNCTION_LIST_PTR functions)
      : library_(std::move(library)), functions_(functions) {}

  SharedLibrary library_;
  CK_FUNCTION_LIST_PTR functions_ = nullptr;  // owned by the module, valid while it is mapped
};

}  // namespace dokel::pkcs11
