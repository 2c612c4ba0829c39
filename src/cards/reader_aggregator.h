#pragma once

// The one object through which the program reaches smart cards: every loaded vendor module,
// bound to its vendor, and the one lock that serialises all card access over all modules.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/card_sources.h"
#include "cards/reader_records.h"
#include "cards/sign_sources.h"
#include "cards/sign_telemetry_hook.h"
#include "core/error.h"
#include "core/openssl_ptr.h"
#include "pkcs11/pkcs11_detector.h"
#include "pkcs11/pkcs11_discovery.h"
#include "pkcs11/pkcs11_library.h"
#include "pkcs11/pkcs11_session.h"
#include "pkcs11/pkcs11_signer.h"
#include "pkcs11/pkcs11_vendor.h"

namespace dokel::cards {

// One loaded module and the vendor it was detected for.
struct VendorBinding {
  pkcs11::Vendor vendor;
  pkcs11::Pkcs11Library lib;
};

// What construction probes and loads. The defaults are the real machine's; tests hand in their
// own catalogue (candidate paths of their module copies) and discovery.
struct ModuleDetection {
  std::vector<pkcs11::Vendor> catalogue = pkcs11::vendorCatalogue();
  std::function<std::vector<std::string>()> discoverModules = [] {
    return pkcs11::discoverP11KitModules();
  };
};

// A logged-in session on the card of one slot with its certificate and a signer for its key.
// The signer is valid only while the session is open; the session closes itself when this goes.
struct SlotSession {
  pkcs11::TokenSession session;
  CertPtr certificate;
  std::optional<pkcs11::Pkcs11Signer> signer;
};

class ReaderAggregator final : public ReadersSource,
                               public VendorsSource,
                               public CertificateSource,
                               public DocumentSigner,
                               public BatchSigner {
 public:
  // An empty aggregator; newReaderAggregator fills it.
  explicit ReaderAggregator(std::vector<pkcs11::Vendor> catalogue);

  // --- the API's sources ---
  // Never fails: a module whose listing fails is left out.
  Result<std::vector<ReaderResponseEntry>> listAllReaders() override;
  std::vector<VendorInfo> vendorList() const override;
  using CertificateSource::readCertificate;
  Result<CertificateInfo> readCertificate(std::uint64_t slotId, std::string_view pin,
                                          const Cancellation& cancellation) override;

  // Vendor IDs of the loaded modules for telemetry, "custom-N" folded into "custom".
  std::vector<std::string> loadedVendorIDs() const;

  // Called (on the signing request's thread, holding the card lock) just before a login waits
  // for the user to type the PIN on the reader's keypad; it must not block. Start-up sets it to
  // a desktop notification; until then (and in tests that leave it) nothing is shown.
  void setPinPadNotice(std::function<void()> notice);

  // Receives the outcome of every sign and signBatch call (for the usage summary), after the
  // card lock is released; start-up sets it to telemetry's hook, and until then (and in tests
  // that leave it) nothing is recorded. An empty recorder removes it.
  void setSignOutcomeRecorder(SignOutcomeRecorder recorder);

  // --- the card lock ---
  // Every card operation holds this lock from its first module call until its session is closed;
  // functions named ...Locked expect the caller to hold it.
  [[nodiscard]] std::unique_lock<std::mutex> lockCards() const;
  // For the card watcher, which skips its scan when the lock is busy: owns_lock() tells.
  [[nodiscard]] std::unique_lock<std::mutex> tryLockCards() const;

  // The module that lists slotId with a card, the first in load order; nullptr when none does.
  // reader, when given, receives that module's listing of the slot.
  const pkcs11::Pkcs11Library* findLibraryForSlotLocked(std::uint64_t slotId,
                                                        pkcs11::ReaderInfo* reader = nullptr) const;
  // A session on the card of slotId, logged in with pin (on a PIN-pad reader an empty pin is
  // typed on the reader), with the card's certificate and a signer for its private key. pin must
  // outlive the session: a key that wants the PIN at every signature is given it again. Errors
  // are ApiErrors (no_token, pin_incorrect, ...).
  Result<SlotSession> openSlotSessionLocked(std::uint64_t slotId, std::string_view pin) const;
  // Readers with a card over all loaded modules (a failing module counts 0).
  int countReadersLocked() const;

  // The loaded modules in load order; complete before the server starts, never changed after.
  const std::vector<VendorBinding>& libs() const { return libs_; }

  // --- signing (declared and defined by signing orchestration, in signing.cpp) ---
  // Both hold the card lock for the whole operation and report the outcome for telemetry. A
  // request cancelled by the time it holds the lock makes no card call.
  using DocumentSigner::sign;
  Result<SignResult> sign(const SignRequest& request, const Cancellation& cancellation) override;
  std::vector<BatchSignItemResult> signBatch(const Cancellation& cancellation,
                                             std::vector<BatchSignItem> items, std::uint64_t slotId,
                                             std::string_view pin) override;

 private:
  Result<SignResult> signDocument(const SignRequest& request, const Cancellation& cancellation);
  // sessionFailure: why the batch's session could not be opened (every item then carries it).
  std::vector<BatchSignItemResult> signBatch(const Cancellation& cancellation,
                                             std::vector<BatchSignItem>& items,
                                             std::uint64_t slotId, std::string_view pin,
                                             std::optional<Error>& sessionFailure);
  // Calls the recorder, if any, outside recorderMu_ (it takes telemetry's lock and writes a file).
  void reportSignOutcome(int attempts, int successes, const Error* failure) const;

 private:
  friend std::shared_ptr<ReaderAggregator> newReaderAggregator(
      const std::vector<std::string>& pkcs11LibPaths, ModuleDetection detection);

  mutable std::mutex mu_;
  std::function<void()> pinPadNotice_;  // guarded by mu_
  // Its own lock: the recorder is read after the card lock is released, and a batch that holds
  // the card lock must not keep another request's outcome from being counted.
  mutable std::mutex recorderMu_;
  std::shared_ptr<const SignOutcomeRecorder> recorder_;  // guarded by recorderMu_
  std::vector<VendorBinding> libs_;
  std::vector<pkcs11::Vendor> catalogue_;
};

// Detects the vendors' modules (catalogue candidates, then pkcs11LibPaths and the p11-kit
// modules as custom entries), loads each and logs every step. Never fails: a module that does
// not load is logged and left out.
std::shared_ptr<ReaderAggregator> newReaderAggregator(
    const std::vector<std::string>& pkcs11LibPaths, ModuleDetection detection = {});

}  // namespace dokel::cards
