#include "cards/slot_changes.h"

#include <algorithm>
#include <iterator>

namespace dokel::cards {
namespace {

events::helperEvent slotEvent(const char* type, const slotKey& key, const slotState& state) {
  return events::helperEvent{.Type = type,
                             .VendorID = key.vendorID,
                             .SlotID = key.slotID,
                             .Label = state.label,
                             .Reader = state.reader,
                             .ValidTo = {},
                             .DaysLeft = std::nullopt};
}

std::optional<slotState> find(const slotMap& map, const slotKey& key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::vector<events::helperEvent> slotChangeEvents(const slotKey& key,
                                                  const std::optional<slotState>& before,
                                                  const std::optional<slotState>& now) {
  const bool tokenBefore = before && before->hasToken;
  const bool tokenNow = now && now->hasToken;
  std::vector<events::helperEvent> changes;
  if (now && !before) changes.push_back(slotEvent(events::kReaderConnected, key, *now));
  if (tokenNow && !tokenBefore) changes.push_back(slotEvent(events::kCardInserted, key, *now));
  if (tokenBefore && !tokenNow) changes.push_back(slotEvent(events::kCardRemoved, key, *before));
  if (before && !now) changes.push_back(slotEvent(events::kReaderDisconnected, key, *before));
  return changes;
}

std::vector<events::helperEvent> diffSlots(const slotMap& previous, const slotMap& current) {
  std::vector<slotKey> keys;
  const auto before = sortedSlotKeys(previous);
  const auto now = sortedSlotKeys(current);
  std::set_union(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(keys));
  std::vector<events::helperEvent> changes;
  for (const slotKey& key : keys) {
    auto events = slotChangeEvents(key, find(previous, key), find(current, key));
    std::move(events.begin(), events.end(), std::back_inserter(changes));
  }
  return changes;
}

}  // namespace dokel::cards
