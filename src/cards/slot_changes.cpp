#include "cards/slot_changes.h"

#include <algorithm>
#include <iterator>

namespace dokel::cards {
namespace {

events::HelperEvent slotEvent(const char* type, const SlotKey& key, const SlotState& state) {
  return events::HelperEvent{.Type = type,
                             .VendorID = key.vendorID,
                             .SlotID = key.slotID,
                             .Label = state.label,
                             .Reader = state.reader,
                             .ValidTo = {},
                             .DaysLeft = std::nullopt};
}

std::optional<SlotState> find(const SlotMap& map, const SlotKey& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::vector<events::HelperEvent> slotChangeEvents(const SlotKey& key,
                                                  const std::optional<SlotState>& before,
                                                  const std::optional<SlotState>& now) {
  const bool tokenBefore = before && before->hasToken;
  const bool tokenNow = now && now->hasToken;
  std::vector<events::HelperEvent> changes;
  if (now && !before) changes.push_back(slotEvent(events::kReaderConnected, key, *now));
  if (tokenNow && !tokenBefore) changes.push_back(slotEvent(events::kCardInserted, key, *now));
  if (tokenBefore && !tokenNow) changes.push_back(slotEvent(events::kCardRemoved, key, *before));
  if (before && !now) changes.push_back(slotEvent(events::kReaderDisconnected, key, *before));
  return changes;
}

std::vector<events::HelperEvent> diffSlots(const SlotMap& previous, const SlotMap& current) {
  std::vector<SlotKey> keys;
  const auto before = sortedSlotKeys(previous);
  const auto now = sortedSlotKeys(current);
  std::set_union(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(keys));
  std::vector<events::HelperEvent> changes;
  for (const SlotKey& key : keys) {
    auto events = slotChangeEvents(key, find(previous, key), find(current, key));
    std::move(events.begin(), events.end(), std::back_inserter(changes));
  }
  return changes;
}

}  // namespace dokel::cards
