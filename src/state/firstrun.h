#pragma once

#include <string>

namespace dokel::state {

// Creates the empty marker file (and its directory) unless it exists. True exactly when this
// call created it; false when it existed or could not be made.
bool markOnce(const std::string& markerPath);

// The state directory's ".first_run".
std::string firstRunMarkerPath();

// True on the helper's very first start for this user (until the marker is deleted).
bool isFirstRun();

}  // namespace dokel::state
