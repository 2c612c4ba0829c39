#include "pkcs11/find_operation.h"

#include <optional>
#include <utility>

#include "smartlog/smartlog.h"

namespace dokel::pkcs11 {

Result<FindOperation> FindOperation::begin(std::shared_ptr<Pkcs11Module> module,
                                           CK_SESSION_HANDLE session,
                                           const std::vector<Attribute>& attributeTemplate,
                                           std::string finalFailureWarning) {
  auto started = module->findObjectsInit(session, attributeTemplate);
  if (!started) return std::unexpected(started.error());
  return FindOperation(std::move(module), session, std::move(finalFailureWarning));
}

FindOperation::FindOperation(FindOperation&& other) noexcept
    : module_(std::move(other.module_)),
      session_(other.session_),
      finalFailureWarning_(std::move(other.finalFailureWarning_)) {}

FindOperation& FindOperation::operator=(FindOperation&& other) noexcept {
  if (this != &other) {
    finish();
    module_ = std::move(other.module_);
    session_ = other.session_;
    finalFailureWarning_ = std::move(other.finalFailureWarning_);
  }
  return *this;
}

Result<FoundObjects> FindOperation::next(int maxCount) {
  if (!module_) return fail("object search already finished");
  return module_->findObjects(session_, maxCount);
}

void FindOperation::finish() {
  if (!module_) return;
  auto module = std::move(module_);
  module_.reset();
  if (auto finished = module->findObjectsFinal(session_); !finished) {
    smartlog::warning(smartlog::kPkcs11, finalFailureWarning_, finished.error().text());
  }
}

Result<std::optional<CK_OBJECT_HANDLE>> findFirstObject(
    const std::shared_ptr<Pkcs11Module>& module, CK_SESSION_HANDLE session,
    const std::vector<Attribute>& attributeTemplate, const std::string& finalFailureWarning) {
  auto search = FindOperation::begin(module, session, attributeTemplate, finalFailureWarning);
  if (!search) return std::unexpected(search.error());
  auto found = search->next(1);
  if (!found || found->Handles.empty()) return std::optional<CK_OBJECT_HANDLE>();
  return std::optional<CK_OBJECT_HANDLE>(found->Handles.front());
}

}  // namespace dokel::pkcs11
