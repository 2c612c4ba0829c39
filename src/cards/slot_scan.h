#pragma once

// What the card watcher asks of the reader aggregator: every slot of every loaded module, and
// the certificate of one card read without a PIN. Both only try the card lock and give up at
// once when an API request holds it, so card monitoring never delays signing.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "cards/reader_aggregator.h"
#include "core/error.h"
#include "core/openssl_ptr.h"
#include "pkcs11/pkcs11_module.h"

namespace dokel::cards {

// One slot across all modules: slot IDs are unique only within one vendor's module. The order
// is the watcher's key order: vendor ID byte by byte, then slot ID as an unsigned number.
struct SlotKey {
  std::string vendorID;
  std::uint64_t slotID = 0;
  friend auto operator<=>(const SlotKey&, const SlotKey&) = default;
};

// What is known of one slot.
struct SlotState {
  std::string reader;  // slot description, trailing blanks removed
  std::string label;   // token label when a token is present, else empty
  bool hasToken = false;
};

// Ordered by SlotKey, so that a walk over it is in key order.
using SlotMap = std::map<SlotKey, SlotState>;

// Every slot of every loaded module, or nullopt when the card lock is busy. A module whose slot
// list or slot information fails keeps its entries of previous unchanged, so that one failing
// call does not look like unplugged readers.
std::optional<SlotMap> scanSlots(const ReaderAggregator& agg, const SlotMap& previous);

// The slots of one module (C_GetSlotList without tokenPresent, C_GetSlotInfo for each); fails
// when either call fails. The caller holds the card lock.
Result<SlotMap> scanLibrarySlots(const VendorBinding& binding, const SlotMap& previous);

// The state of a slot from its slot information. The label of a token already known in
// previous is reused without asking the module; a new token's label comes from C_GetTokenInfo,
// empty when that fails.
SlotState slotStateFrom(pkcs11::Pkcs11Module& module, std::uint64_t slotID,
                        const std::optional<SlotState>& previous, const pkcs11::SlotInfo& info);

// The certificate of the card in (vendorID, slotID), read over a session without login.
struct SlotCertificateRead {
  bool attempted = false;  // false: the card lock was busy and nothing was done
  Result<CertPtr> certificate = fail("not attempted");
};
SlotCertificateRead readSlotCertificate(const ReaderAggregator& agg, const std::string& vendorID,
                                        std::uint64_t slotID);

}  // namespace dokel::cards
