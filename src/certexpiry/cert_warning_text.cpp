#include "certexpiry/cert_warning_text.h"

#include "core/editor_site.h"
#include "platform/local_time.h"

namespace dokel::certexpiry {

std::string localDay(Clock::time_point t) {
  // The local RFC 3339 text begins with the local date, "YYYY-MM-DD".
  return platform::formatRfc3339Local(t).substr(0, 10);
}

std::string localDateDotted(Clock::time_point t) {
  const std::string day = localDay(t);
  return day.substr(8, 2) + "." + day.substr(5, 2) + "." + day.substr(0, 4);
}

std::string renewalGuideUrl() {
  return editor::pageUrl(editor::kCertificateGuidePath);
}

CertWarningMessage certWarningText(int daysLeft, Clock::time_point notAfter) {
  const std::string renew = "Yenilemek için sertifika sağlayıcınıza başvurun.";
  if (daysLeft < 0) {
    return {"E-imza sertifikanızın süresi doldu",
            "Süresi " + localDateDotted(notAfter) + " tarihinde doldu; bu kartla imza atılamaz. " +
                renew};
  }
  if (daysLeft == 0) {
    return {"E-imza sertifikanızın süresi doluyor", "Süresi bugün doluyor. " + renew};
  }
  return {"E-imza sertifikanızın süresi doluyor", "Süresi " + std::to_string(daysLeft) +
                                                      " gün sonra (" + localDateDotted(notAfter) +
                                                      ") doluyor. " + renew};
}

}  // namespace dokel::certexpiry
