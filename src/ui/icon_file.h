#pragma once

#include <string>

#include "core/error.h"

namespace dokel::ui {

// The built-in icon of the given size written as a PNG file, for desktop services that take an
// icon by path: "<base>/nuvaridokel-helper/<size>/nuvaridokel-helper.png", where base is the
// user's runtime directory (XDG_RUNTIME_DIR), else the cache directory (XDG_CACHE_HOME, else
// HOME/.cache), else the temporary directory. The directories must be the user's own and closed
// to others; when "<base>/nuvaridokel-helper" is not (another user made it first in a shared
// /tmp), a private directory in the temporary directory takes its place, the same one at every
// start (platform::reusePrivateTempDir). One directory per
// size keeps the icon's name the same in each, for services that look an icon up by name in a
// directory. The file is rewritten only when its content differs, through
// platform::replaceFile. Returns its full path.
Result<std::string> iconFile(int size);

}  // namespace dokel::ui
