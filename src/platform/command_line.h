#pragma once

// The program's arguments as UTF-8 text. On Windows main's argv is in the ANSI code page, where a
// file name the file manager passes ("Dilekçe.dokel", or letters outside that code page) would
// arrive changed or as '?'; the wide-character command line is read there instead.

#include <string>
#include <vector>

namespace dokel::platform {

// The arguments after the program's name.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace dokel::platform
