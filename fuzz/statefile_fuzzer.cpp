// A per-user state file, read back as the helper reads it at start ("settings.json"): the
// whole file, the first JSON value, members of the wrong type skipped. What was read must
// survive being written and read again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_read.h"
#include "invariant.h"
#include "platform/files.h"
#include "scratch_dir.h"
#include "state/prefs.h"
#include "state/statefile.h"

using namespace dokel;
using dokel::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzz::scratchDir() + "/settings.json";
  check(platform::writeWholeFile(path, std::string_view(reinterpret_cast<const char*>(data), size),
                                 0600)
            .has_value(),
        "the state file can be written");

  state::UserPrefs prefs;
  (void)state::readJSONFile(path, prefs);
  state::UserPrefs logged;
  state::loadState(path, logged);
  check(logged.TelemetryOff == prefs.TelemetryOff && logged.ShellMenuOff == prefs.ShellMenuOff,
        "loading and reading agree");

  auto written = json::parseFirstValue(encodeJson(toJson(prefs)));
  check(written.has_value(), "a written state file is JSON");
  state::UserPrefs again;
  check(readValue(*written, again).has_value(), "a written state file reads back");
  check(again.TelemetryOff == prefs.TelemetryOff && again.ShellMenuOff == prefs.ShellMenuOff,
        "a state file keeps its values");
  return 0;
}
