#pragma once

// Turning two scans of the slots into the reader and card events between them.

#include <optional>
#include <vector>

#include "cards/slot_scan.h"
#include "events/helper_event.h"

namespace dokel::cards {

// The keys of a slot map (or of the watcher's pending map) in key order.
template <class Map>
std::vector<slotKey> sortedSlotKeys(const Map& map) {
  std::vector<slotKey> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;  // the maps are ordered by slotKey already
}

// The events of one slot, in this order: reader_connected (listed now, not before),
// card_inserted (token now, not before), card_removed (token before, not now),
// reader_disconnected (listed before, not now). An absent state is a slot not listed. A changed
// reader name or label alone gives no event.
std::vector<events::helperEvent> slotChangeEvents(const slotKey& key,
                                                  const std::optional<slotState>& before,
                                                  const std::optional<slotState>& now);

// The events between two scans, slot by slot in key order.
std::vector<events::helperEvent> diffSlots(const slotMap& previous, const slotMap& current);

}  // namespace dokel::cards
