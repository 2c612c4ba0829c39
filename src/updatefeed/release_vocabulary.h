#pragma once

// The words a publisher writes into a manifest's release notes. The helper does not check them
// when it verifies a manifest; they are here for the tools that write manifests.

#include <string_view>

namespace dokel::updatefeed {

// A release date: four-digit year, two-digit month and day joined by hyphens.
bool isReleaseDate(std::string_view text);

// "new", "improved" or "fixed".
bool isChangeType(std::string_view text);

}  // namespace dokel::updatefeed
