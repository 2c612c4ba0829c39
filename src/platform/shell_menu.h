#pragma once

// The file manager's right-click menu on Dokel files: the verbs (open, sign, verify) and the file
// type's place in the Open-with list. The installer registers them; the helper only hides or
// shows what is registered and never creates an entry of its own.

#include <string>
#include <vector>

#include "core/error.h"
#include "platform/environment.h"

namespace dokel::platform {

// One switchable part of the menu.
//   Windows: location is a key path under HKEY_CURRENT_USER, name the value whose presence hides
//            the entry ("LegacyDisable" for a verb, "NoOpenWith" for the file type).
//   Linux:   location is the installed entry's path relative to the XDG data directories, name
//            how the per-user override hides it ("Hidden" masks the whole file, "MimeType" drops
//            the file type from the Open-with list).
struct ShellMenuEntry {
  std::string location;
  std::string name;
};

// The entries of this system, in the order they are switched.
const std::vector<ShellMenuEntry>& shellMenuEntries();

// Hides or shows one entry. An entry the installer did not register is no error and is left
// absent; doing the same switch twice is no error either. env gives the per-user directories
// (Linux); Windows ignores it.
Status setShellEntryVisible(const ShellMenuEntry& entry, bool visible,
                            const Environment& env = processEnvironment());

}  // namespace dokel::platform
