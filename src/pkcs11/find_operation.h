#pragma once

// One object search on a session: C_FindObjectsInit when it begins, C_FindObjectsFinal exactly
// once when it ends, on every path.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkcs11/pkcs11_module.h"

namespace dokel::pkcs11 {

class FindOperation {
 public:
  // Begins the search; on failure nothing needs finishing. finalFailureWarning is the log
  // message used when C_FindObjectsFinal fails.
  static Result<FindOperation> begin(std::shared_ptr<Pkcs11Module> module,
                                     CK_SESSION_HANDLE session,
                                     const std::vector<Attribute>& attributeTemplate,
                                     std::string finalFailureWarning);

  FindOperation(FindOperation&& other) noexcept;
  FindOperation& operator=(FindOperation&& other) noexcept;
  FindOperation(const FindOperation&) = delete;
  FindOperation& operator=(const FindOperation&) = delete;
  ~FindOperation() { finish(); }

  Result<FoundObjects> next(int maxCount);
  // C_FindObjectsFinal (once); a failure is logged as a warning and changes nothing else.
  void finish();

 private:
  FindOperation(std::shared_ptr<Pkcs11Module> module, CK_SESSION_HANDLE session,
                std::string finalFailureWarning)
      : module_(std::move(module)),
        session_(session),
        finalFailureWarning_(std::move(finalFailureWarning)) {}

  std::shared_ptr<Pkcs11Module> module_;  // null once finished
  CK_SESSION_HANDLE session_ = CK_INVALID_HANDLE;
  std::string finalFailureWarning_;
};

// The first object matching attributeTemplate, or nullopt when there is none; the error is the
// C_FindObjectsInit failure. A failing C_FindObjects counts as no object.
Result<std::optional<CK_OBJECT_HANDLE>> findFirstObject(
    const std::shared_ptr<Pkcs11Module>& module, CK_SESSION_HANDLE session,
    const std::vector<Attribute>& attributeTemplate, const std::string& finalFailureWarning);

}  // namespace dokel::pkcs11
