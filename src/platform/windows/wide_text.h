#pragma once

// The program's text is UTF-8; the Windows API takes UTF-16. These convert at that border, so
// that paths and variables with Turkish letters reach the system unchanged.

#include <string>
#include <string_view>

namespace dokel::platform::windows {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's message for a Win32 error code, in UTF-8, without the trailing line break.
std::string systemErrorText(unsigned long code);

}  // namespace dokel::platform::windows
