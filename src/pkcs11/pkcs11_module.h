#pragma once

// The operations of one loaded PKCS#11 module as the program uses them. The rest of the program
// talks to a module only through this interface; failing calls return the returnCodeError of
// their CK_RV.

#include "pkcs11/cryptoki.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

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

class Pkcs11Module {
 public:
  virtual ~Pkcs11Module() = default;

  virtual Status CloseSession(CK_SESSION_HANDLE session) = 0;
  // Discards the loader's context for the module; later calls fail.
  virtual void Destroy() = 0;
  virtual Result<FoundObjects> FindObjects(CK_SESSION_HANDLE session, int maxCount) = 0;
  virtual Status FindObjectsFinal(CK_SESSION_HANDLE session) = 0;
  virtual Status FindObjectsInit(CK_SESSION_HANDLE session,
                                 const std::vector<Attribute>& attributeTemplate) = 0;
  // Asks for the lengths first, then fetches the values.
  virtual Result<std::vector<Attribute>> GetAttributeValue(
      CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
      const std::vector<Attribute>& attributeTemplate) = 0;
  virtual Result<SlotInfo> GetSlotInfo(CK_SLOT_ID slot) = 0;
  virtual Result<std::vector<CK_SLOT_ID>> GetSlotList(bool tokenPresent) = 0;
  virtual Result<TokenInfo> GetTokenInfo(CK_SLOT_ID slot) = 0;
  // An empty pin is passed as a null pointer (protected authentication path readers).
  virtual Status Login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, std::string_view pin) = 0;
  virtual Status Logout(CK_SESSION_HANDLE session) = 0;
  virtual Result<CK_SESSION_HANDLE> OpenSession(CK_SLOT_ID slot, CK_FLAGS flags) = 0;
  virtual Result<std::string> Sign(CK_SESSION_HANDLE session, std::string_view data) = 0;
  virtual Status SignInit(CK_SESSION_HANDLE session, const Mechanism& mechanism,
                          CK_OBJECT_HANDLE key) = 0;
};

}  // namespace dokel::pkcs11
