#pragma once

// The user's switch for the right-click menu ("Sağ tık menüsünü göster" in the tray): the
// preference "shellMenuOff" decides, and the menu entries the installer registered follow it at
// every start and at every switch.

#include <string>

#include "core/error.h"
#include "platform/environment.h"
#include "state/prefs.h"

namespace dokel::shell {

// Hides or shows one entry (a key path and value name on Windows, see platform/shell_menu.h).
Status setShellEntryVisible(const std::string& keyPath, const std::string& valueName, bool visible,
                            const platform::Environment& env = platform::processEnvironment());

// Switches every entry, in order, whatever the earlier ones gave; the errors joined, one per line.
Status applyShellMenu(bool visible,
                      const platform::Environment& env = platform::processEnvironment());

// Applies the preference; a failure is logged and changes nothing else.
void syncShellMenu(const state::PrefsStore& prefs,
                   const platform::Environment& env = platform::processEnvironment());

// The tray switch: stores the wanted state (settings.json), then applies it.
void setShellMenuEnabled(state::PrefsStore& prefs, bool enabled,
                         const platform::Environment& env = platform::processEnvironment());

// The tray's check mark: true unless the user switched the menu off.
bool shellMenuEnabled(const state::PrefsStore& prefs);

}  // namespace dokel::shell
