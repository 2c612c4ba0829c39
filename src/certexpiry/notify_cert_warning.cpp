#include "certexpiry/notify_cert_warning.h"

#include <exception>
#include <thread>

#include "smartlog/smartlog.h"

namespace dokel::certexpiry {

NotifyFn notifyCertWarning(ToastFn toast) {
  if (!toast) return {};
  return [toast = std::move(toast)](const std::string& title, const std::string& message,
                                    const std::string& link) {
    std::thread([toast, title, message, link] {
      std::string failure;
      try {
        if (auto shown = toast(title, message, link); !shown) failure = shown.error().text();
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "unknown exception";
      }
      if (failure.empty()) return;
      try {
        smartlog::warning(smartlog::kUi, "Sertifika uyarısı gösterilemedi", failure);
      } catch (...) {
        // nothing may leave a detached thread
      }
    }).detach();
  };
}

}  // namespace dokel::certexpiry
