#include "cards/slot_scan.h"

#include "pkcs11/cryptoki.h"

#include <algorithm>

#include "pkcs11/pkcs11_session.h"

namespace dokel::cards {

std::optional<SlotMap> scanSlots(const ReaderAggregator& agg, const SlotMap& previous) {
  auto lock = agg.tryLockCards();
  if (!lock.owns_lock()) return std::nullopt;
  SlotMap merged;
  for (const auto& binding : agg.libs()) {
    if (auto slots = scanLibrarySlots(binding, previous)) {
      merged.merge(*slots);
      continue;
    }
    for (const auto& [key, state] : previous) {
      if (key.vendorID == binding.vendor.ID) merged.emplace(key, state);
    }
  }
  return merged;
}

Result<SlotMap> scanLibrarySlots(const VendorBinding& binding, const SlotMap& previous) {
  pkcs11::Pkcs11Module& module = binding.lib.module();
  auto ids = module.getSlotList(false);
  if (!ids) return fail(ids.error());
  SlotMap slots;
  for (CK_SLOT_ID id : *ids) {
    auto info = module.getSlotInfo(id);
    if (!info) return fail(info.error());
    SlotKey key{binding.vendor.ID, id};
    std::optional<SlotState> before;
    if (auto it = previous.find(key); it != previous.end()) before = it->second;
    slots[std::move(key)] = slotStateFrom(module, id, before, *info);
  }
  return slots;
}

SlotState slotStateFrom(pkcs11::Pkcs11Module& module, std::uint64_t slotID,
                        const std::optional<SlotState>& previous, const pkcs11::SlotInfo& info) {
  SlotState state{.reader = info.SlotDescription, .label = {}, .hasToken = false};
  if ((info.Flags & CKF_TOKEN_PRESENT) == 0) return state;
  state.hasToken = true;
  if (previous && previous->hasToken) {
    state.label = previous->label;
  } else if (auto token = module.getTokenInfo(slotID)) {
    state.label = token->Label;
  }
  return state;
}

SlotCertificateRead readSlotCertificate(const ReaderAggregator& agg, const std::string& vendorID,
                                        std::uint64_t slotID) {
  auto lock = agg.tryLockCards();
  if (!lock.owns_lock()) return {};
  const auto& libs = agg.libs();
  auto binding = std::find_if(libs.begin(), libs.end(), [&vendorID](const VendorBinding& b) {
    return b.vendor.ID == vendorID;
  });
  if (binding == libs.end()) return {true, fail("vendor library not loaded")};
  // No PIN: a read-only session without login, the certificate read as a public object.
  auto session = pkcs11::openTokenSession(binding->lib, slotID, {});
  if (!session) return {true, fail(session.error())};
  auto certificate = session->readCardCertificate();
  session->close();
  return {true, std::move(certificate)};
}

}  // namespace dokel::cards
