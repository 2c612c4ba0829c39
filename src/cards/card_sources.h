#pragma once

// The small interfaces through which the API handlers see the reader aggregator, so that a
// handler can be tested with a source of its own.

#include <cstdint>
#include <string_view>
#include <vector>

#include "cards/cancellation.h"
#include "cards/reader_records.h"
#include "core/error.h"

namespace dokel::cards {

class ReadersSource {
 public:
  virtual ~ReadersSource() = default;
  // All readers with a card over all modules; waits for the card lock.
  virtual Result<std::vector<ReaderResponseEntry>> listAllReaders() = 0;
};

class VendorsSource {
 public:
  virtual ~VendorsSource() = default;
  // Catalogue vendors (loaded or not), then loaded custom modules. Takes no lock.
  virtual std::vector<VendorInfo> vendorList() const = 0;
};

class CertificateSource {
 public:
  virtual ~CertificateSource() = default;
  // The first certificate on the card in slotId; logs in first when pin is not empty.
  // Failures carry a apierror::ApiError, except that a request cancelled by the time the card
  // lock is held makes no card call and fails with cancelledError.
  virtual Result<CertificateInfo> readCertificate(std::uint64_t slotId, std::string_view pin,
                                                  const Cancellation& cancellation) = 0;
  // A request that is never cancelled.
  Result<CertificateInfo> readCertificate(std::uint64_t slotId, std::string_view pin) {
    return readCertificate(slotId, pin, Cancellation());
  }
};

}  // namespace dokel::cards
