#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "events/helper_event.h"

namespace dokel::events {

// The event's members in their fixed order: "type", "vendorId", "slotId" always; "label",
// "reader" and "validTo" only when not empty; "daysLeft" whenever present, 0 and negative too.
nlohmann::ordered_json toJson(const HelperEvent& event);

// The compact JSON text of the event, as one stream frame carries it (no line feed).
std::string encodeEvent(const HelperEvent& event);

}  // namespace dokel::events
