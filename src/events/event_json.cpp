#include "events/event_json.h"

#include "core/json.h"

namespace dokel::events {

nlohmann::ordered_json toJson(const HelperEvent& event) {
  nlohmann::ordered_json json;
  json["type"] = event.Type;
  json["vendorId"] = event.VendorID;
  json["slotId"] = event.SlotID;
  if (!event.Label.empty()) json["label"] = event.Label;
  if (!event.Reader.empty()) json["reader"] = event.Reader;
  if (!event.ValidTo.empty()) json["validTo"] = event.ValidTo;
  if (event.DaysLeft) json["daysLeft"] = *event.DaysLeft;
  return json;
}

std::string encodeEvent(const HelperEvent& event) {
  return encodeJson(toJson(event));
}

}  // namespace dokel::events
