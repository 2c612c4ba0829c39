#pragma once

// Which family of operating system the program was built for, for the rules that differ by
// system but are plain data elsewhere (path separators, where module lists are looked for).

namespace dokel::platform {

// True in the Windows build.
bool runningOnWindows();

}  // namespace dokel::platform
