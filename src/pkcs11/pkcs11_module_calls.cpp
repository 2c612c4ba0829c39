#include "pkcs11/pkcs11_module.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "pkcs11/return_code.h"

namespace dokel::pkcs11 {
namespace {

// Calls functions->*fn unless the module was destroyed or left the entry out of its table.
#define DOKEL_P11_CALL(fn, ...)                                 \
  ((functions_ == nullptr)       ? CKR_CRYPTOKI_NOT_INITIALIZED \
   : (functions_->fn == nullptr) ? CKR_FUNCTION_NOT_SUPPORTED   \
                                 : functions_->fn(__VA_ARGS__))

Status check(CK_RV rv) {
  if (rv == CKR_OK) return {};
  return std::unexpected(returnCodeError(rv));
}

// Size of the retry budget when the data grows between the length query and the fetch.
constexpr int kLengthRetries = 4;

// Runs a length-query-then-fetch attempt until it stops answering CKR_BUFFER_TOO_SMALL (the data
// grew between the two calls), at most kLengthRetries times. An attempt returns the result, or
// std::nullopt to ask for another round.
template <typename T, typename Attempt>
Result<T> retryWhileBufferTooSmall(Attempt attempt) {
  for (int round = 0; round < kLengthRetries; ++round) {
    std::optional<Result<T>> outcome = attempt();
    if (outcome) return std::move(*outcome);
  }
  return std::unexpected(returnCodeError(CKR_BUFFER_TOO_SMALL));
}

}  // namespace

Result<std::unique_ptr<Pkcs11Module>> Pkcs11Module::load(const std::string& path) {
  auto library = SharedLibrary::open(path);
  if (!library) return std::unexpected(library.error());
  auto getFunctionList =
      reinterpret_cast<CK_C_GetFunctionList>(library->symbol("C_GetFunctionList"));
  if (getFunctionList == nullptr) return fail("C_GetFunctionList not exported");
  CK_FUNCTION_LIST_PTR functions = nullptr;
  CK_RV rv = getFunctionList(&functions);
  if (rv != CKR_OK) return failWrap("C_GetFunctionList: ", returnCodeError(rv));
  if (functions == nullptr) return fail("C_GetFunctionList returned no function table");
  return std::unique_ptr<Pkcs11Module>(new Pkcs11Module(std::move(*library), functions));
}

Status Pkcs11Module::initialize() {
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  return check(DOKEL_P11_CALL(C_Initialize, &args));
}

void Pkcs11Module::destroy() {
  functions_ = nullptr;
  library_.reset();
}

Status Pkcs11Module::closeSession(CK_SESSION_HANDLE session) {
  return check(DOKEL_P11_CALL(C_CloseSession, session));
}

Result<FoundObjects> Pkcs11Module::findObjects(CK_SESSION_HANDLE session, int maxCount) {
  if (maxCount <= 0) return std::unexpected(returnCodeError(CKR_ARGUMENTS_BAD));
  std::vector<CK_OBJECT_HANDLE> handles(static_cast<std::size_t>(maxCount));
  CK_ULONG count = 0;
  CK_RV rv = DOKEL_P11_CALL(C_FindObjects, session, handles.data(), static_cast<CK_ULONG>(maxCount),
                            &count);
  if (rv != CKR_OK) return std::unexpected(returnCodeError(rv));
  if (count > handles.size()) count = handles.size();  // a module that overstates its count
  handles.resize(count);
  FoundObjects found;
  found.More = count == static_cast<CK_ULONG>(maxCount);
  found.Handles = std::move(handles);
  return found;
}

Status Pkcs11Module::findObjectsFinal(CK_SESSION_HANDLE session) {
  return check(DOKEL_P11_CALL(C_FindObjectsFinal, session));
}

Status Pkcs11Module::findObjectsInit(CK_SESSION_HANDLE session,
                                     const std::vector<Attribute>& attributeTemplate) {
  std::vector<CK_ATTRIBUTE> attributes;
  attributes.reserve(attributeTemplate.size());
  for (const Attribute& a : attributeTemplate) {
    CK_ATTRIBUTE attribute{};
    attribute.type = a.Type;
    // The module only reads a search template.
    attribute.pValue = a.Value.empty() ? nullptr : const_cast<char*>(a.Value.data());
    attribute.ulValueLen = a.Value.size();
    attributes.push_back(attribute);
  }
  return check(DOKEL_P11_CALL(C_FindObjectsInit, session,
                              attributes.empty() ? nullptr : attributes.data(),
                              static_cast<CK_ULONG>(attributes.size())));
}

Result<std::vector<Attribute>> Pkcs11Module::getAttributeValue(
    CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
    const std::vector<Attribute>& attributeTemplate) {
  std::vector<CK_ATTRIBUTE> attributes(attributeTemplate.size());
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    attributes[i].type = attributeTemplate[i].Type;
  }
  CK_ATTRIBUTE_PTR data = attributes.empty() ? nullptr : attributes.data();
  const auto count = static_cast<CK_ULONG>(attributes.size());
  std::vector<std::string> values(attributes.size());
  using Values = std::vector<Attribute>;
  return retryWhileBufferTooSmall<Values>([&]() -> std::optional<Result<Values>> {
    for (CK_ATTRIBUTE& a : attributes) {
      a.pValue = nullptr;
      a.ulValueLen = 0;
    }
    CK_RV rv = DOKEL_P11_CALL(C_GetAttributeValue, session, object, data, count);
    if (rv != CKR_OK) return std::unexpected(returnCodeError(rv));
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      if (attributes[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        return std::unexpected(returnCodeError(CKR_ATTRIBUTE_TYPE_INVALID));
      }
      values[i].assign(attributes[i].ulValueLen, '\0');
      attributes[i].pValue = values[i].empty() ? nullptr : values[i].data();
    }
    rv = DOKEL_P11_CALL(C_GetAttributeValue, session, object, data, count);
    if (rv == CKR_BUFFER_TOO_SMALL) return std::nullopt;
    if (rv != CKR_OK) return std::unexpected(returnCodeError(rv));
    Values result(attributes.size());
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      if (attributes[i].ulValueLen == CK_UNAVAILABLE_INFORMATION ||
          attributes[i].ulValueLen > values[i].size()) {
        return std::unexpected(returnCodeError(CKR_ATTRIBUTE_TYPE_INVALID));
      }
      values[i].resize(attributes[i].ulValueLen);
      result[i] = Attribute{attributes[i].type, std::move(values[i])};
    }
    return result;
  });
}

Result<SlotInfo> Pkcs11Module::getSlotInfo(CK_SLOT_ID slot) {
  CK_SLOT_INFO raw{};
  CK_RV rv = DOKEL_P11_CALL(C_GetSlotInfo, slot, &raw);
  if (rv != CKR_OK) return std::unexpected(returnCodeError(rv));
  SlotInfo info;
  info.SlotDescription = trimBlankPadding(raw.slotDescription, sizeof raw.slotDescription);
  info.ManufacturerID = trimBlankPadding(raw.manufacturerID, sizeof raw.manufacturerID);
  info.Flags = raw.flags;
  info.HardwareVersion = raw.hardwareVersion;
  info.FirmwareVersion = raw.firmwareVersion;
  return info;
}

Result<std::vector<CK_SLOT_ID>> Pkcs11Module::getSlotList(bool tokenPresent) {
  const CK_BBOOL present = tokenPresent ? CK_TRUE : CK_FALSE;
  using Slots = std::vector<CK_SLOT_ID>;
  return retryWhileBufferTooSmall<Slots>([&]() -> std::optional<Result<Slots>> {
    CK_ULONG count = 0;
    CK_RV rv = DOKEL_P11_CALL(C_GetSlotList, present, nullptr, &count);
    if (rv != CKR_OK) return std::unexpected(returnCodeError(rv));
    if (count == 0) return Slots{};
    Slots slots(count);
    rv = DOKEL_P11_CALL(C_GetSlotList, present, slots.data(), &count);
    if (rv == CKR_BUFFER_TOO_SMALL) return std::nullopt;  // a reader was plugged in meanwhile
    if (rv != CKR_OK) return std::unexpected(returnCodeError(rv));
    if (count < slots.size()) slots.resize(count);
    return slots;
  });
}

Result<TokenInfo> Pkcs11Module::getTokenInfo(CK_SLOT_ID slot) {
  CK_TOKEN_INFO raw{};
  CK_RV rv = DOKEL_P11_CALL(C_GetTokenInfo, slot, &raw);
  if (rv != CKR_OK) return std::unexpected(returnCodeError(rv));
  TokenInfo info;
  info.Label = trimBlankPadding(raw.label, sizeof raw.label);
  info.ManufacturerID = trimBlankPadding(raw.manufacturerID, sizeof raw.manufacturerID);
  info.Model = trimBlankPadding(raw.model, sizeof raw.model);
  info.SerialNumber = trimBlankPadding(raw.serialNumber, sizeof raw.serialNumber);
  info.Flags = raw.flags;
  info.MaxSessionCount = raw.ulMaxSessionCount;
  info.SessionCount = raw.ulSessionCount;
  info.MaxRwSessionCount = raw.ulMaxRwSessionCount;
  info.RwSessionCount = raw.ulRwSessionCount;
  info.MaxPinLen = raw.ulMaxPinLen;
  info.MinPinLen = raw.ulMinPinLen;
  info.TotalPublicMemory = raw.ulTotalPublicMemory;
  info.FreePublicMemory = raw.ulFreePublicMemory;
  info.TotalPrivateMemory = raw.ulTotalPrivateMemory;
  info.FreePrivateMemory = raw.ulFreePrivateMemory;
  info.HardwareVersion = raw.hardwareVersion;
  info.FirmwareVersion = raw.firmwareVersion;
  info.UTCTime = trimBlankPadding(raw.utcTime, sizeof raw.utcTime);
  return info;
}

Status Pkcs11Module::login(CK_SESSION_HANDLE session, CK_USER_TYPE userType, std::string_view pin) {
  // The PIN is handed over in the caller's own buffer: no copy of it is made here. C_Login only
  // reads it. An empty PIN is a null pointer (PIN pad readers ask the user themselves).
  auto* pinBytes =
      pin.empty() ? nullptr : reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data()));
  return check(
      DOKEL_P11_CALL(C_Login, session, userType, pinBytes, static_cast<CK_ULONG>(pin.size())));
}

Status Pkcs11Module::logout(CK_SESSION_HANDLE session) {
  return check(DOKEL_P11_CALL(C_Logout, session));
}

Result<CK_SESSION_HANDLE> Pkcs11Module::openSession(CK_SLOT_ID slot, CK_FLAGS flags) {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_RV rv = DOKEL_P11_CALL(C_OpenSession, slot, flags, nullptr, nullptr, &session);
  if (rv != CKR_OK) return std::unexpected(returnCodeError(rv));
  return session;
}

Result<std::string> Pkcs11Module::sign(CK_SESSION_HANDLE session, std::string_view data) {
  auto* input = reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(data.data()));
  const auto inputLen = static_cast<CK_ULONG>(data.size());
  CK_ULONG length = 0;
  CK_RV rv = DOKEL_P11_CALL(C_Sign, session, input, inputLen, nullptr, &length);
  if (rv != CKR_OK) return std::unexpected(returnCodeError(rv));
  return retryWhileBufferTooSmall<std::string>([&]() -> std::optional<Result<std::string>> {
    std::string signature(length, '\0');
    rv = DOKEL_P11_CALL(C_Sign, session, input, inputLen,
                        reinterpret_cast<CK_BYTE_PTR>(signature.data()), &length);
    // The operation stays active after CKR_BUFFER_TOO_SMALL, with the needed length in length.
    if (rv == CKR_BUFFER_TOO_SMALL) return std::nullopt;
    if (rv != CKR_OK) return std::unexpected(returnCodeError(rv));
    if (length > signature.size()) return std::unexpected(returnCodeError(CKR_GENERAL_ERROR));
    signature.resize(length);
    return signature;
  });
}

Status Pkcs11Module::signInit(CK_SESSION_HANDLE session, const Mechanism& mechanism,
                              CK_OBJECT_HANDLE key) {
  CK_MECHANISM raw{};
  raw.mechanism = mechanism.Type;
  raw.pParameter =
      mechanism.Parameter.empty() ? nullptr : const_cast<char*>(mechanism.Parameter.data());
  raw.ulParameterLen = mechanism.Parameter.size();
  return check(DOKEL_P11_CALL(C_SignInit, session, &raw, key));
}

#undef DOKEL_P11_CALL

}  // namespace dokel::pkcs11
