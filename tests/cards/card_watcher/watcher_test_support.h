#pragma once

// Events of the card watcher as one-line texts, so that a whole sequence compares at once.

#include <string>
#include <utility>
#include <vector>

#include "events/helper_event.h"

namespace dokel::testing {

inline std::string describe(const events::HelperEvent& e) {
  std::string text = e.Type + " " + e.VendorID + "/" + std::to_string(e.SlotID);
  if (!e.Label.empty()) text += " label=" + e.Label;
  if (!e.Reader.empty()) text += " reader=" + e.Reader;
  if (!e.ValidTo.empty()) text += " validTo=" + e.ValidTo;
  if (e.DaysLeft) text += " daysLeft=" + std::to_string(*e.DaysLeft);
  return text;
}

// Collects what the watcher publishes (and, interleaved, what it hands on as certificates).
struct Published {
  std::vector<std::string> lines;
  events::PublishFn publish() {
    return [this](const events::HelperEvent& e) { lines.push_back(describe(e)); };
  }
  // The lines since the last take.
  std::vector<std::string> take() { return std::exchange(lines, {}); }
};

}  // namespace dokel::testing
