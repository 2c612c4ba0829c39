#pragma once

// Turning two scans of the slots into the reader and card events between them.

#include <optional>
#include <vector>

#include "cards/slot_scan.h"
#include "events/helper_event.h"

namespace dokel::cards {

// The keys of a slot map (or of the watcher's pending map) in key order.
template <class Map>
std::vector<SlotKey> sortedSlotKeys(const Map& map) {
  std::vector<SlotKey> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;  // the maps are ordered by SlotKey already
}

// The events of one slot, in this order: reader_connected (listed now, not before),
// card_inserted (token now, not before), card_removed (token before, not now),
// reader_disconnected (listed before, not now). An absent state is a slot not listed. A changed
// reader name or label alone gives no event.
std::vector<events::HelperEvent> slotChangeEvents(const SlotKey& key,
                                                  const std::optional<SlotState>& before,
                                                  const std::optional<SlotState>& now);

// The events between two scans, slot by slot in key order.
std::vector<events::HelperEvent> diffSlots(const SlotMap& previous, const SlotMap& current);

}  // namespace dokel::cards
