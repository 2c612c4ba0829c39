#pragma once

// One reader or card change, as the card watcher publishes it and the event stream sends it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dokel::events {

// The values of "type".
inline constexpr const char* kReaderConnected = "reader_connected";
inline constexpr const char* kCardInserted = "card_inserted";
inline constexpr const char* kCardRemoved = "card_removed";
inline constexpr const char* kReaderDisconnected = "reader_disconnected";
inline constexpr const char* kCertificateRead = "certificate_read";

struct HelperEvent {
  std::string Type;
  std::string VendorID;         // a slot is identified by (VendorID, SlotID)
  std::uint64_t SlotID = 0;     // always written, also when 0
  std::string Label;            // omitted when empty
  std::string Reader;           // omitted when empty
  std::string ValidTo;          // RFC 3339 UTC, second precision; omitted when empty
  std::optional<int> DaysLeft;  // written when present, even if 0 or negative
};

// How the card watcher hands an event to the hub.
using PublishFn = std::function<void(const HelperEvent&)>;

}  // namespace dokel::events
