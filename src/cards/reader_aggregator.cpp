#include "cards/reader_aggregator.h"

#include <algorithm>
#include <string>
#include <utility>

#include "cards/certificate_text.h"
#include "cards/dn_text.h"
#include "core/api_error.h"
#include "smartlog/smartlog.h"

namespace dokel::cards {
namespace {

namespace log = smartlog;

Error noTokenError() {
  return apierror::makeError(apierror::codes::kNoToken, apierror::messages::kNoToken);
}

CertificateInfo certificateInfo(std::uint64_t slotId, const X509* cert, bool pinPad) {
  return CertificateInfo{
      .SlotID = slotId,
      .Subject = subjectText(cert),
      .Issuer = issuerText(cert),
      .SerialNumber = serialNumberDecimal(cert),
      .ValidFrom = certificateTimeText(X509_get0_notBefore(cert)),
      .ValidTo = certificateTimeText(X509_get0_notAfter(cert)),
      .PinPad = pinPad,
  };
}

}  // namespace

ReaderAggregator::ReaderAggregator(std::vector<pkcs11::Vendor> catalogue)
    : catalogue_(std::move(catalogue)) {}

std::unique_lock<std::mutex> ReaderAggregator::lockCards() const {
  return std::unique_lock<std::mutex>(mu_);
}

std::unique_lock<std::mutex> ReaderAggregator::tryLockCards() const {
  return std::unique_lock<std::mutex>(mu_, std::try_to_lock);
}

Result<std::vector<ReaderResponseEntry>> ReaderAggregator::listAllReaders() {
  auto lock = lockCards();
  std::vector<ReaderResponseEntry> entries;
  for (const auto& binding : libs_) {
    auto readers = binding.lib.listReadersWithTokens();
    if (!readers) continue;
    for (const auto& r : *readers) {
      entries.push_back(ReaderResponseEntry{
          .SlotID = r.SlotID,
          .Label = r.Label,
          .ManufacturerID = r.ManufacturerID,
          .HasToken = r.HasToken,
          .VendorID = binding.vendor.ID,
          .VendorName = binding.vendor.Name,
          .PinPad = r.PinPad,
      });
    }
  }
  return entries;
}

std::vector<VendorInfo> ReaderAggregator::vendorList() const {
  std::vector<VendorInfo> list;
  auto isCatalogueId = [this](const std::string& id) {
    return std::any_of(catalogue_.begin(), catalogue_.end(),
                       [&id](const pkcs11::Vendor& v) { return v.ID == id; });
  };
  for (const auto& vendor : catalogue_) {
    auto bound = std::find_if(libs_.begin(), libs_.end(), [&vendor](const VendorBinding& b) {
      return b.vendor.ID == vendor.ID;
    });
    const bool loaded = bound != libs_.end();
    list.push_back(VendorInfo{
        .ID = vendor.ID,
        .Name = vendor.Name,
        .Path = loaded ? bound->lib.path() : std::string(),
        .Loaded = loaded,
    });
  }
  for (const auto& binding : libs_) {
    if (isCatalogueId(binding.vendor.ID)) continue;
    list.push_back(VendorInfo{
        .ID = binding.vendor.ID,
        .Name = binding.vendor.Name,
        .Path = binding.lib.path(),
        .Loaded = true,
    });
  }
  return list;
}

std::vector<std::string> ReaderAggregator::loadedVendorIDs() const {
  std::vector<std::string> ids;
  for (const auto& binding : libs_) {
    std::string id = binding.vendor.ID.starts_with("custom-") ? "custom" : binding.vendor.ID;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

void ReaderAggregator::setPinPadNotice(std::function<void()> notice) {
  auto lock = lockCards();
  pinPadNotice_ = std::move(notice);
}

void ReaderAggregator::setSignOutcomeRecorder(SignOutcomeRecorder recorder) {
  auto next = recorder ? std::make_shared<const SignOutcomeRecorder>(std::move(recorder)) : nullptr;
  std::lock_guard lock(recorderMu_);
  recorder_ = std::move(next);
}

void ReaderAggregator::reportSignOutcome(int attempts, int successes, const Error* failure) const {
  std::shared_ptr<const SignOutcomeRecorder> recorder;
  {
    std::lock_guard lock(recorderMu_);
    recorder = recorder_;
  }
  if (recorder) (*recorder)(attempts, successes, failure);
}

const pkcs11::Pkcs11Library* ReaderAggregator::findLibraryForSlotLocked(
    std::uint64_t slotId, pkcs11::ReaderInfo* reader) const {
  for (const auto& binding : libs_) {
    auto readers = binding.lib.listReadersWithTokens();
    if (!readers) {
      log::warning(log::kPkcs11, "kart okuyucular listelenemedi", readers.error().text());
      continue;
    }
    auto listed =
        std::find_if(readers->begin(), readers->end(),
                     [slotId](const pkcs11::ReaderInfo& r) { return r.SlotID == slotId; });
    if (listed == readers->end()) continue;
    if (reader != nullptr) *reader = *listed;
    return &binding.lib;
  }
  return nullptr;
}

Result<SlotSession> ReaderAggregator::openSlotSessionLocked(std::uint64_t slotId,
                                                            std::string_view pin) const {
  pkcs11::ReaderInfo reader;
  const pkcs11::Pkcs11Library* lib = findLibraryForSlotLocked(slotId, &reader);
  if (lib == nullptr) return fail(noTokenError());

  SlotSession opened;
  // A request without a PIN on a PIN-pad reader logs in there; elsewhere it does not log in.
  const pkcs11::PinPadLogin pinPad{pinPadNotice_};
  auto session = pkcs11::openTokenSession(*lib, slotId, pin, reader.PinPad ? &pinPad : nullptr);
  if (!session) return fail(session.error());
  opened.session = std::move(*session);

  auto cert = opened.session.readCardCertificate();
  if (!cert) return fail(cert.error());  // the session closes itself on the way out
  opened.certificate = *cert;

  auto signer = pkcs11::newPkcs11Signer(opened.session, opened.certificate, pin, pinPadNotice_);
  if (!signer) return fail(signer.error());
  opened.signer.emplace(std::move(*signer));
  return opened;
}

int ReaderAggregator::countReadersLocked() const {
  int count = 0;
  for (const auto& binding : libs_) {
    if (auto readers = binding.lib.listReadersWithTokens()) {
      count += static_cast<int>(readers->size());
    }
  }
  return count;
}

Result<CertificateInfo> ReaderAggregator::readCertificate(std::uint64_t slotId,
                                                          std::string_view pin,
                                                          const Cancellation& cancellation) {
  auto lock = lockCards();
  // A request that waited here past its deadline, or whose client left, spends no PIN try.
  if (const CancelCause cause = cancellation.cause(); cause != CancelCause::None) {
    return fail(cancelledError(cause));
  }
  pkcs11::ReaderInfo reader;
  const pkcs11::Pkcs11Library* lib = findLibraryForSlotLocked(slotId, &reader);
  if (lib == nullptr) return fail(noTokenError());

  // The certificate is a public object: without a PIN nothing is asked of a PIN-pad reader.
  auto session = pkcs11::openTokenSession(*lib, slotId, pin);
  if (!session) return fail(session.error());
  auto cert = session->readCardCertificate();
  session->close();
  if (!cert) return fail(cert.error());
  return certificateInfo(slotId, cert->get(), reader.PinPad);
}

std::shared_ptr<ReaderAggregator> newReaderAggregator(
    const std::vector<std::string>& pkcs11LibPaths, ModuleDetection detection) {
  std::vector<std::string> extraPaths = pkcs11LibPaths;
  if (detection.discoverModules) {
    for (auto& path : detection.discoverModules()) extraPaths.push_back(std::move(path));
  }

  auto detected = pkcs11::detectAvailableVendors(detection.catalogue, extraPaths);
  log::info(log::kPkcs11, std::to_string(detection.catalogue.size()) + " vendor taranıyor, " +
                              std::to_string(detected.size()) + " sürücü diskte bulundu");
  for (const auto& found : detected) {
    log::debug(log::kPkcs11, found.Vendor.Name + " sürücüsü algılandı",
               "path=" + found.LibraryPath);
  }

  auto aggregator = std::make_shared<ReaderAggregator>(std::move(detection.catalogue));
  for (const auto& found : detected) {
    const std::string& name = found.Vendor.Name;
    auto lib = pkcs11::newPkcs11Library(found.LibraryPath);
    if (!lib) {
      log::warning(log::kPkcs11, name + " sürücüsü yüklenemedi",
                   "path=" + found.LibraryPath + " err=" + lib.error().text());
      continue;
    }
    log::info(log::kPkcs11, name + " sürücüsü yüklendi", "path=" + found.LibraryPath);
    aggregator->libs_.push_back(VendorBinding{found.Vendor, *lib});

    auto readers = lib->listReadersWithTokens();
    if (!readers) {
      log::warning(log::kPkcs11, name + " okuyucu sorgulanamadı", readers.error().text());
    } else if (!readers->empty()) {
      log::info(log::kPkcs11, name + ": " + std::to_string(readers->size()) + " kart algılandı");
    }
  }
  log::info(log::kPkcs11, "Toplam aktif sürücü: " + std::to_string(aggregator->libs_.size()));
  return aggregator;
}

}  // namespace dokel::cards
